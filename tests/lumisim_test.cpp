// The host programs as a user runs them: options, exit status, the report,
// the screenshot.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "targets/dos/command_tail.h"
#include "host/dos_command_line.h"
#include "stb_image.h"
#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

using lumitest::Output;
using lumitest::run;

using lumitest::LUMISIM;
using lumitest::LUMIGRAB;

// One word for the shell, whatever its bytes.
std::string quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(Lumisim, HelpListsTheMachineOptions) {
    Output o = run(LUMISIM + " --help");
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--scene", "--board", "--keys auto", "--cpu", "--signal-loss-after", "--report",
                               "--screenshot", "--adapter", "--drive", "--scene-start", "testcard:moving",
                               "camera:/dev/video0", "--signal ntsc|pal|240p", "--noise", "--jitter", "--hum", "--seed",
                               "--signal-start-after"})
        EXPECT_NE(o.text.find(option), std::string::npos) << option;
    // The limits of what it takes: scene sizes, the DOS command line.
    for (const char* limit : {"16384 pixels on a side and 50 million", "at most 126 characters"})
        EXPECT_NE(o.text.find(limit), std::string::npos) << limit;
}

// With no display the run goes at full speed, as without the options.
TEST(Lumigrab, NoDisplayGivesTheSameFile) {
    ScratchDir dir;
    Output plain = run("cd '" + dir.path() + "' && " + LUMIGRAB + " a.pcx </dev/null");
    Output none = run("cd '" + dir.path() + "' && " + LUMIGRAB + " --display none --speed max b.pcx </dev/null");
    EXPECT_EQ(plain.status, 0) << plain.text;
    EXPECT_EQ(none.status, 0) << none.text;
    EXPECT_EQ(lumitest::read_file(dir.file("a.pcx")), lumitest::read_file(dir.file("b.pcx")));
}

// The drive C: of the simulated DOS is the --drive folder, wherever lumisim
// runs, and a name that climbs or starts at the root stays in it.
TEST(Lumisim, DriveFolderHoldsTheFiles) {
    ScratchDir dir;
    std::string drive = dir.file("drive");
    std::filesystem::create_directories(drive);
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --drive drive -- '\\..\\..\\PIC.PCX'");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_TRUE(std::filesystem::exists(drive + "/PIC.PCX"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"drive"});
}

// Option errors and their exit status (2, a bad option), with the
// message; the port forms lumisim takes, with the warning for a port the
// driver never probes; and the monitor's options, which lumigrab takes too,
// before its own arguments.  A refused option is refused before anything
// runs: the folder keeps just what it held, an empty, a too big and a small
// program, and a folder.
struct OptionCase {
    const char* options;
    int status;
    const char* message;
    const char* absent = nullptr;  // a text that must not appear
    bool lumigrab_too = false;     // a monitor option: lumigrab takes it as well
    bool file_name = true;         // false: nothing follows the options
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.options; }

class LumisimOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LumisimOptions, StatusAndMessage) {
    const OptionCase& c = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("EMPTY.COM"), "");
    lumitest::write_file(dir.file("BIG.COM"), std::string(65281, '\x90'));
    lumitest::write_file(dir.file("OK.COM"), std::string("\xB8\x00\x4C\xCD\x21", 5));
    std::filesystem::create_directory(dir.file("FOLDER.COM"));
    std::vector<std::string> before = dir.entries();
    std::sort(before.begin(), before.end());
    std::vector<std::string> programs = {LUMISIM + " --keys auto"};
    if (c.lumigrab_too) programs.push_back(LUMIGRAB);
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        std::string tail = !c.file_name ? "" : program == LUMIGRAB ? " PIC.PCX" : " -- PIC.PCX";
        Output o = run("cd '" + dir.path() + "' && " + program + " " + c.options + tail + " </dev/null");
        EXPECT_EQ(o.status, c.status) << o.text;
        EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
        if (c.absent) {
            EXPECT_EQ(o.text.find(c.absent), std::string::npos) << o.text;
        }
        if (c.status == 2) {
            std::vector<std::string> after = dir.entries();
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LumisimOptions,
    ::testing::Values(OptionCase{"--board 0x10000", 2, "not an I/O port"},
                      OptionCase{"--board 0220", 2, "--board: 0220 has a leading zero; write 0x220 or 220h"},
                      OptionCase{"--board 0x22g", 2, "--board: not an I/O port: 0x22g"},
                      OptionCase{"--board h", 2, "--board: not an I/O port: h"},
                      OptionCase{"--board 0x3FE", 2, "--board: not an I/O port: 0x3FE"},
                      OptionCase{"--board 0x220", 0, "", "warning"},
                      OptionCase{"--board 220h", 0, "", "warning"},
                      OptionCase{"--board 544", 0, "", "warning"},
                      OptionCase{"--board 0x300", 0, "", "warning"},
                      OptionCase{"--board 0x221", 1, "warning: the driver looks for the card only at 220h, 230h, 240h"},
                      OptionCase{"--board 220", 1, "it will not find it at DCh"},
                      OptionCase{"--cpu z80", 2, "no profile named z80"},
                      OptionCase{"--scene /nonexistent.png", 2, "cannot read the scene"},
                      OptionCase{"--keys sometimes", 2, "--keys takes the word auto"},
                      OptionCase{"--frobnicate", 2, "unknown option --frobnicate"},
                      OptionCase{"--drive /nonexistent-folder", 2, "--drive needs an existing folder"},
                      OptionCase{"--drive-fault sometimes", 2, "--drive-fault takes write-protect or not-ready"},
                      OptionCase{"--signal secam", 2, "--signal takes ntsc, pal or 240p"},
                      OptionCase{"--noise 64", 2, "--noise needs a level in raw sample steps, from 0 to 63"},
                      OptionCase{"--hum -1", 2, "--hum needs a level"},
                      OptionCase{"--noise nan", 2, "--noise needs a level"},
                      OptionCase{"--jitter 10001", 2, "--jitter needs a number of nanoseconds up to 10000"},
                      OptionCase{"--seed -3", 2, "--seed needs a whole number"},
                      OptionCase{"--seed 18446744073709551616", 2, "--seed needs a whole number"},
                      OptionCase{"--signal-start-after later", 2, "--signal-start-after needs a number of fields"},
                      OptionCase{"--report ''", 2, "--report needs a file name"},
                      OptionCase{"--screenshot ''", 2, "--screenshot needs a file name"},
                      OptionCase{"--heap 20000 --dos OK.COM", 2, "--heap acts on the native driver only"},
                      OptionCase{"--dos OK.COM --heap 20000", 2, "--heap acts on the native driver only"},
                      OptionCase{"--dos FOLDER.COM", 2, "the DOS program FOLDER.COM is a folder"},
                      OptionCase{"--dos /dev/zero", 2, "the DOS program /dev/zero is not a regular file"},
                      OptionCase{"--dos EMPTY.COM", 2, "the DOS program EMPTY.COM is empty"},
                      OptionCase{"--dos BIG.COM", 2, "the DOS program BIG.COM is too big for a .COM file"},
                      OptionCase{"--dos NONE.COM", 2, "cannot read the DOS program NONE.COM"},
                      OptionCase{"--time-limit 0", 2, "--time-limit needs a number of seconds"},
                      OptionCase{"--time-limit 1e7", 2, "--time-limit needs a number of seconds"},
                      OptionCase{"--time-limit soon", 2, "--time-limit needs a number of seconds"},
                      OptionCase{"--time-limit 0.5", 3, "lumisim: the run failed: the run went past its virtual-time limit"},
                      OptionCase{"--pause-at -1", 2, "--pause-at needs capture-end or a number of seconds"},
                      OptionCase{"--display sometimes", 2, "--display takes auto, window, terminal or none", nullptr, true},
                      OptionCase{"--speed fast", 2, "--speed takes realtime, max or a factor", nullptr, true},
                      OptionCase{"--speed 0", 2, "--speed takes realtime, max or a factor", nullptr, true},
                      OptionCase{"--speed 1e7", 2, "--speed takes realtime, max or a factor", nullptr, true},
                      OptionCase{"--record", 2, "--record needs a value", nullptr, true, false}),
    [](const ::testing::TestParamInfo<OptionCase>& i) {
        std::string name;
        for (const char* p = i.param.options; *p; ++p) name += std::isalnum((unsigned char)*p) ? *p : '_';
        return name;
    });

// The longest command line DOS passes (40 /c fill its 126-character tail)
// on the slowest working processor stays well clear of the default time
// limit (it takes some 312 s of the 600).
TEST(Lumisim, LongestCommandLineRunsToItsEnd) {
    ScratchDir dir;
    std::string calibrations;
    for (int i = 0; i < 40; ++i) calibrations += " /c";
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --cpu 386sx16 --" + calibrations + " X.PCX");
    EXPECT_EQ(o.status, 0) << o.text.substr(o.text.size() > 400 ? o.text.size() - 400 : 0);
    EXPECT_TRUE(dir.exists("X.PCX"));
}

// The report is valid JSON whatever the bytes of its texts (a failure
// message holds the names the user gave): checked with Python's parser,
// each text as Python reads it back.
TEST(Lumisim, ReportIsValidJsonForAnyBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"bad \xff\xfe", "\"bad \\ufffd\\ufffd\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"ctl\x01\x1f\x7f", "\"ctl\\u0001\\u001f\\u007f\""},
        {"cut \xc3", "\"cut \\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
        {"overlong \xc0\xaf \xe0\x80\xaf", "\"overlong \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF \xf4\x90\x80\x80", "\"past U+10FFFF \\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\\u00e9 \\u20ac \\ud83d\\ude00\""},
    };
    ScratchDir dir;
    std::string files;
    int n = 0;
    for (const auto& c : cases) {
        sim::Machine m{sim::MachineConfig()};
        sim::RunResult r = m.run_with([&] { m.fail(c.first); });
        std::string name = dir.file("r" + std::to_string(n++) + ".json");
        lumitest::write_file(name, sim::run_report(m, r));
        files += " '" + name + "'";
    }
    Output o = run("/usr/bin/python3 -c \"import json, sys\nfor f in sys.argv[1:]: print(json.dumps(json.load(open(f, "
                   "encoding='utf-8'))['failure']))\"" + files);
    ASSERT_EQ(o.status, 0) << o.text;
    std::string expected;
    for (const auto& c : cases) expected += c.second + "\n";
    EXPECT_EQ(o.text, expected);
}

TEST(Lumigrab, DefaultRunWithStandardInputExhausted) {
    ScratchDir dir;
    Output o = run("cd '" + dir.path() + "' && " + LUMIGRAB + " pic.pcx </dev/null");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Press any key to continue"), std::string::npos);
    EXPECT_TRUE(dir.exists("pic.pcx"));
}

TEST(Lumisim, ReportAndScreenshotOfASavedCapture) {
    ScratchDir dir;
    std::string report = dir.file("run.json"), shot = dir.file("shot.png");
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --board 768 --report run.json --screenshot shot.png -- /m13 PIC.PCX");
    ASSERT_EQ(o.status, 0) << o.text;
    std::string json = lumitest::read_file(report);
    for (const char* fact : {"\"board_port\": 768", "\"board_found\": true", "\"fields_delivered\": ", "\"first_sweep_column\": ",
                             "\"protocol_faults\": {\"total\": 0", "\"virtual_duration_s\": ", "\"exit_status\": 0"})
        EXPECT_NE(json.find(fact), std::string::npos) << fact << "\n" << json;
    // The screenshot holds the PCX file's pixels in its colours.
    int w, h, n;
    unsigned char* png = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    std::string pixels((const char*)png, (size_t)w * h * 3);
    stbi_image_free(png);
    Output pcx = run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" + dir.file("PIC.PCX") + "'");
    EXPECT_TRUE(pcx.text == pixels) << "screenshot and PCX differ";
}

TEST(Lumisim, NoBoardReportsAndExitsWithOne) {
    ScratchDir dir;
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --board none --report run.json -- PIC.PCX");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("No Video Signal Detected"), std::string::npos);
    std::string json = lumitest::read_file(dir.file("run.json"));
    EXPECT_NE(json.find("\"board_port\": null"), std::string::npos) << json;
    EXPECT_FALSE(dir.exists("PIC.PCX"));
}

// The host programs take only command lines DOS could pass, as DOS would
// pass them: a tail of at most 126 characters, no argument that the DOS
// split would cut, drop or end.  Natively, lumisim and with --dos alike,
// a refused line ends with status 2 before any machine runs; an accepted
// one reaches the driver (here: no card, so "No Video Signal Detected").
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    const char* refusal;  // nullptr: accepted
    const char* saved = nullptr;  // the file the save makes, when not the name as given
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, OnlyWhatDosCouldPass) {
    const CommandLineCase& c = GetParam();
    std::string args;
    for (const std::string& a : c.args) args += " " + quoted(a);
    std::vector<std::string> programs = {LUMIGRAB, LUMISIM + " --keys auto --board none --"};
#ifdef LUMI_DOS_DIR
    std::string com = std::string(LUMI_DOS_DIR) + "/LUMIGRAB.COM";
    if (std::filesystem::exists(com)) programs.push_back(LUMISIM + " --dos " + com + " --keys auto --board none --");
#endif
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        ScratchDir dir;
        // Bounded: a run that never ends is a failure, not a hang.
        Output o = run("cd '" + dir.path() + "' && timeout -s KILL 60 " + program + args + " </dev/null");
        if (c.refusal) {
            EXPECT_EQ(o.status, 2) << o.text.substr(0, 500);
            EXPECT_NE(o.text.find(c.refusal), std::string::npos) << o.text.substr(0, 500);
            EXPECT_TRUE(dir.entries().empty());
        } else if (program == LUMIGRAB) {
            EXPECT_EQ(o.status, 0) << o.text.substr(0, 500);
            EXPECT_TRUE(dir.exists(c.saved ? c.saved : c.args.back()));
        } else {
            EXPECT_EQ(o.status, 1) << o.text.substr(0, 500);
            EXPECT_NE(o.text.find("No Video Signal Detected"), std::string::npos) << o.text.substr(0, 500);
        }
    }
}

const std::string LONG_NAME = std::string(121, 'N') + ".PCX";  // a tail of 126 characters

INSTANTIATE_TEST_SUITE_P(
    Lumigrab, CommandLine,
    ::testing::Values(
        CommandLineCase{"FullTail", {LONG_NAME}, nullptr, "NNNNNNNN.PCX"},  // DOS keeps 8.3 of it
        CommandLineCase{"OptionsAndName", {"/b100", "/m13", "P.PCX"}, nullptr},
        CommandLineCase{"OneTooMany", {"N" + LONG_NAME}, "longer than DOS can pass"},
        CommandLineCase{"OptionsPastTheTail", {std::string(63, 'x'), std::string(60, 'y'), "P.PCX"}, "longer than DOS can pass"},
        CommandLineCase{"Name65535", {std::string(65535, 'N')}, "longer than DOS can pass"},
        CommandLineCase{"Name65536", {std::string(65536, 'N')}, "longer than DOS can pass"},
        CommandLineCase{"Blank", {"A B.PCX"}, "argument 1 holds a blank or a tab"},
        CommandLineCase{"Tab", {"/b5", "A\tB.PCX"}, "argument 2 holds a blank or a tab"},
        CommandLineCase{"CarriageReturn", {"A\rB.PCX"}, "argument 1 holds a carriage return"},
        CommandLineCase{"Empty", {"/b5", ""}, "argument 2 is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rule itself: a list passes exactly when the DOS program's own split of
// its tail gives the list back.
TEST(DosCommandLine, PassesExactlyWhatTheSplitGivesBack) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"P.PCX"}, {"/b5", "/k", "/", "x\"y"}, {std::string(125, 'a')}, {std::string(126, 'a')},
        std::vector<std::string>(63, "/"), std::vector<std::string>(64, "/"), {"a b"}, {"a\tb"}, {"a\rb"},
        {std::string("a\0b", 3)}, {""}, {"x", ""}, {"\xe9\xff", "\n"},
    };
    for (const auto& args : cases) {
        std::string tail = sim::dos_command_tail(args);
        SCOPED_TRACE(tail);
        bool passes = sim::dos_command_line_problem(args).empty();
        uint8_t psp_tail[256] = {};
        psp_tail[0] = (uint8_t)std::min<size_t>(tail.size(), 255);
        std::memcpy(psp_tail + 1, tail.data(), std::min<size_t>(tail.size(), 254));
        psp_tail[1 + std::min<size_t>(tail.size(), 254)] = '\r';
        char text[256];
        char* argv[DOS_MAX_ARGS + 1];
        int argc = split_command_tail(psp_tail, text, "LUMIGRAB", argv);
        bool same = tail.size() <= sim::DOS_TAIL_LIMIT && argc == (int)args.size() + 1;
        for (int i = 1; same && i < argc; ++i) same = args[i - 1] == argv[i];
        EXPECT_EQ(passes, same);
    }
}

// Standard input without end: the keys are read as the program asks for
// them, so the run ends (a run that read all of its input first would never
// end).  For the DOS program two zero bytes are Ctrl-Break, so endless zeros
// end its run cleanly at the summary, with status 1 and no file.
TEST(Lumigrab, EndlessStandardInput) {
    struct Case {
        std::string command;
        int status;
        bool file;
    };
    std::vector<Case> cases = {{"yes | timeout -s KILL 60 " + LUMIGRAB + " PIC.PCX", 0, true},
                               {"timeout -s KILL 60 " + LUMIGRAB + " PIC.PCX </dev/zero", 0, true}};
#ifdef LUMI_DOS_DIR
    std::string com = std::string(LUMI_DOS_DIR) + "/LUMIGRAB.COM";
    if (std::filesystem::exists(com)) {
        cases.push_back({"yes | timeout -s KILL 60 " + LUMISIM + " --dos " + com + " -- PIC.PCX", 0, true});
        cases.push_back({"timeout -s KILL 60 " + LUMISIM + " --dos " + com + " -- PIC.PCX </dev/zero", 1, false});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ScratchDir dir;
        Output o = run("cd '" + dir.path() + "' && " + c.command);
        EXPECT_EQ(o.status, c.status) << o.text.substr(0, 500);
        EXPECT_EQ(dir.exists("PIC.PCX"), c.file);
        EXPECT_EQ(dir.entries().size(), c.file ? 1u : 0u);
    }
}

// The outputs of a run (--report, --screenshot, --record) and its inputs
// (--scene), checked before anything runs: a file that is not a regular
// one (a FIFO would hang the run, a device would keep nothing), a folder
// that takes no file, or an output that would land on the picture (as
// DOS finds the picture's name: in any case, cut to 8.3, however the path
// is spelt), on another output or on an input.  Status 2, the reason, and
// every file of the folder as it was.
struct RefusalCase {
    const char* name;
    std::string command;  // after the program
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.command; }

class RefusedBeforeTheRun : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedBeforeTheRun, NothingTouched) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("sock").c_str());
    ASSERT_EQ(bind(sock, (const sockaddr*)&address, sizeof address), 0);
    close(sock);
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_directories(dir.file("drive/SUB"));
    std::filesystem::create_directories(dir.file("folder"));
    for (const char* name : {"PIC.PCX", "a.json", "scene.pgm", "drive/SUB/PIC.PCX"})
        lumitest::write_file(dir.file(name), std::string("older ") + name);
    auto files = [&] {
        std::map<std::string, std::string> all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            all[e.path().string()] = e.is_regular_file() ? lumitest::read_file(e.path().string()) : "";
        return all;
    };
    const auto before = files();
    // Bounded: a FIFO opened for reading waits for a writer for ever.
    Output o = run("cd '" + dir.path() + "' && timeout -s KILL 20 " + c.command + " </dev/null");
    EXPECT_EQ(o.status, 2) << o.text.substr(0, 500);
    EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text.substr(0, 500);
    EXPECT_TRUE(files() == before);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedBeforeTheRun,
    ::testing::Values(
        RefusalCase{"SceneFifo", LUMISIM + " --scene fifo -- PIC.PCX", "cannot read the scene fifo: it is a FIFO, not a regular file"},
        RefusalCase{"SceneSocket", LUMISIM + " --scene sock -- PIC.PCX", "cannot read the scene sock: it is a socket, not a regular file"},
        RefusalCase{"ReportFifo", LUMISIM + " --report fifo -- P.PCX", "cannot write the report fifo: it is a FIFO, not a regular file"},
        RefusalCase{"ReportSocket", LUMISIM + " --report sock -- P.PCX", "cannot write the report sock: it is a socket, not a regular file"},
        RefusalCase{"ReportDevice", LUMISIM + " --report /dev/full -- P.PCX",
                    "cannot write the report /dev/full: it is a device, not a regular file"},
        RefusalCase{"ScreenshotDevice", LUMISIM + " --screenshot /dev/null -- P.PCX",
                    "cannot write the screenshot /dev/null: it is a device, not a regular file"},
        RefusalCase{"ScreenshotFifo", LUMISIM + " --screenshot fifo -- P.PCX", "cannot write the screenshot fifo: it is a FIFO"},
        RefusalCase{"ReportFolder", LUMISIM + " --report folder -- P.PCX", "cannot write the report folder: it is a folder"},
        RefusalCase{"ReportNoFolder", LUMISIM + " --report missing/r.json -- P.PCX",
                    "cannot write the report missing/r.json: cannot write in the folder missing: No such file"},
        RefusalCase{"ScreenshotInAFile", LUMISIM + " --screenshot a.json/s.png -- P.PCX",
                    "cannot write the screenshot a.json/s.png: cannot write in the folder a.json: Not a directory"},
        RefusalCase{"ReportIsThePicture", LUMISIM + " --report PIC.PCX -- PIC.PCX", "the report PIC.PCX would replace the picture PIC.PCX"},
        RefusalCase{"InAnotherCase", LUMISIM + " --screenshot pic.pcx -- PIC.PCX", "the screenshot pic.pcx would replace the picture PIC.PCX"},
        RefusalCase{"AsDosCutsIt", LUMISIM + " --report PIC.PCX -- PIC.PCXX", "the report PIC.PCX would replace the picture PIC.PCXX"},
        RefusalCase{"TrailingDot", LUMISIM + " --report TRAIL -- TRAIL.", "the report TRAIL would replace the picture TRAIL."},
        RefusalCase{"TrailingDotOnTheFolder", LUMISIM + " --drive drive --screenshot drive/SUB/PIC -- 'SUB.\\PIC.'",
                    "the screenshot drive/SUB/PIC would replace the picture SUB.\\PIC."},
        RefusalCase{"SpeltAnotherWay", LUMISIM + " --report ./sub/../PIC.PCX -- PIC.PCX",
                    "the report ./sub/../PIC.PCX would replace the picture PIC.PCX"},
        RefusalCase{"InTheDrive", LUMISIM + " --drive drive --report drive/SUB/PIC.PCX -- 'c:\\sub\\..\\SUB\\pic.pcx'",
                    "the report drive/SUB/PIC.PCX would replace the picture c:\\sub\\..\\SUB\\pic.pcx"},
        RefusalCase{"RecordingIsThePicture", LUMIGRAB + " --record PIC.GIF PIC.GIF", "the recording PIC.GIF would replace the picture PIC.GIF"},
        RefusalCase{"TwoOutputs", LUMISIM + " --report a.json --screenshot ./a.json -- P.PCX",
                    "the screenshot ./a.json is also the report a.json"},
        RefusalCase{"OutputIsTheScene", LUMISIM + " --scene scene.pgm --screenshot sub/../scene.pgm -- P.PCX",
                    "the screenshot sub/../scene.pgm would replace the scene scene.pgm"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that cannot be written after the run (a full disk, here a file
// size limit, which fails a write as a full disk does): the reason is said,
// an older file of that name stays as it was and nothing half-written is
// left.  A run whose picture was saved then ends with status 4 (not 0, and
// not 2, which is bad input before a run); a run that failed keeps its own
// status.  Mode 6's picture (2.5 KB) fits the limit, its screenshot (7 KB)
// and recording do not, nor a report under a smaller limit.
struct OutputFailureCase {
    const char* name;
    const char* options;
    const char* args;
    long limit;  // bytes a file may hold
    int status;
    const char* message;
    const char* older;  // the file that was there before
    bool picture;       // the picture is saved
};

void PrintTo(const OutputFailureCase& c, std::ostream* os) { *os << c.options << " -- " << c.args; }

class OutputFailsAfterTheRun : public ::testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailsAfterTheRun, SaidAndNothingLost) {
    const OutputFailureCase& c = GetParam();
    std::vector<std::string> programs = {LUMISIM + " --keys auto"};
#ifdef LUMI_DOS_DIR
    std::string com = std::string(LUMI_DOS_DIR) + "/LUMIGRAB.COM";
    if (std::filesystem::exists(com)) programs.push_back(LUMISIM + " --keys auto --dos " + com);
#endif
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        ScratchDir dir;
        lumitest::write_file(dir.file(c.older), "an older file");
        Output o = run("cd '" + dir.path() + "' && trap '' XFSZ && prlimit --fsize=" + std::to_string(c.limit) + " " +
                       program + " " + c.options + " -- " + c.args + " </dev/null");
        EXPECT_EQ(o.status, c.status) << o.text.substr(o.text.size() > 500 ? o.text.size() - 500 : 0);
        EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text.substr(o.text.size() > 500 ? o.text.size() - 500 : 0);
        EXPECT_NE(o.text.find("File too large"), std::string::npos);
        EXPECT_EQ(lumitest::read_file(dir.file(c.older)), "an older file");
        EXPECT_EQ(dir.exists("PIC.PCX"), c.picture);
        EXPECT_EQ(dir.entries().size(), c.picture ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFailsAfterTheRun,
    ::testing::Values(
        OutputFailureCase{"Screenshot", "--screenshot s.png", "/m6 PIC.PCX", 4096, 4,
                          "lumisim: cannot write the screenshot s.png: File too large", "s.png", true},
        OutputFailureCase{"Recording", "--record r.gif", "/m6 PIC.PCX", 4096, 4, "lumisim: cannot record r.gif: ", "r.gif", true},
        OutputFailureCase{"ReportOfAFailedRun", "--board none --report r.json", "PIC.PCX", 100, 1,
                          "lumisim: cannot write the report r.json: File too large", "r.json", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
