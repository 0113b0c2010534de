// The command lines of lumigrab and lumisim as a newcomer types them: help,
// the version, options that are misspelt, misplaced or lumisim's, the --
// that was forgotten, test cards and processors that do not exist, and a
// picture whose folder the drive lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::LUMIGRAB;
using lumitest::LUMISIM;
using lumitest::Output;
using lumitest::run;
using lumitest::ScratchDir;

std::string line(const std::string& text, size_t n) {
    size_t start = 0;
    for (size_t k = 0; k < n && start != std::string::npos; ++k) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

const char* const LUMIGRAB_USAGE = "usage: lumigrab [lumigrab options] [/bn /kn /mn /hn /vn /pn /dn /c] grabname.pcx";

// One command line and its answer: the exit status, the first line said
// (and the second, where it shows the command meant), and the file the run
// saved; anything that ends before the run leaves the folder as it was.
struct AnswerCase {
    const char* name;
    std::string command;  // after cd into the folder
    int status;
    const char* first;
    const char* second = nullptr;
    const char* saved = nullptr;  // the picture, when the run goes ahead
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.command; }

class CommandAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CommandAnswer, FirstLinesAndStatus) {
    const AnswerCase& c = GetParam();
    ScratchDir dir;
    // A picture whose name is that of a test card that does not exist.
    lumitest::write_file(dir.file("testcard:old"), "P2\n2 2\n255\n0 255\n255 0\n");
    Output o = run("cd '" + dir.path() + "' && timeout -s KILL 60 " + c.command + " </dev/null");
    EXPECT_EQ(o.status, c.status) << o.text.substr(0, 800);
    EXPECT_EQ(line(o.text, 0), c.first) << o.text.substr(0, 800);
    if (c.second) {
        EXPECT_EQ(line(o.text, 1), c.second) << o.text.substr(0, 800);
    }
    std::vector<std::string> expected = {"testcard:old"};
    if (c.saved) expected.push_back(c.saved);
    std::vector<std::string> entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
}

const std::string LG = LUMIGRAB + " ";
const std::string LS = LUMISIM + " ";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandAnswer,
    ::testing::Values(
        // Help, however it is asked for, and never a capture.
        AnswerCase{"Help", LG + "--help", 0, LUMIGRAB_USAGE},
        AnswerCase{"HelpAfterAnOption", LG + "--display none --help", 0, LUMIGRAB_USAGE},
        AnswerCase{"DashH", LG + "-h", 0, LUMIGRAB_USAGE},
        AnswerCase{"DosHelp", LG + "'/?'", 0, LUMIGRAB_USAGE},
        AnswerCase{"DosHelpAfterAnOption", LG + "--speed max '/?'", 0, LUMIGRAB_USAGE},
        // Not alone they are the driver's, as DOS reads them, and so is
        // everything after -- alone.
        AnswerCase{"DashHBeforeAName", LG + "-h P.PCX", 0, "Lumigrab Stand-Alone Driver Version 1.13", nullptr, "P.PCX"},
        AnswerCase{"DosHelpBeforeAName", LG + "'/?' P.PCX", 0, "Lumigrab Stand-Alone Driver Version 1.13", nullptr, "P.PCX"},
        AnswerCase{"DashHAfterTheEnd", LG + "-- -h", 0, "Lumigrab Stand-Alone Driver Version 1.13", nullptr, "-h"},
        AnswerCase{"DashesAfterTheEnd", LG + "--speed max -- --ODD.PCX", 0, "Lumigrab Stand-Alone Driver Version 1.13",
                   nullptr, "--ODD.PCX"},
        AnswerCase{"Version", LG + "--version", 0, "lumigrab: Lumigrab Stand-Alone Driver Version 1.13 on the simulated PC"},
        AnswerCase{"LumisimVersion", LS + "--version", 0, "lumisim: Lumigrab Stand-Alone Driver Version 1.13 on the simulated PC"},
        // Options lumigrab does not take, refused before anything runs.
        AnswerCase{"Misspelt", LG + "--dispaly window p.pcx", 2, "lumigrab: unknown option --dispaly; did you mean --display?",
                   "(lumigrab --help lists the options)"},
        AnswerCase{"Unknown", LG + "--frobnicate p.pcx", 2, "lumigrab: unknown option --frobnicate"},
        AnswerCase{"AfterTheDriversArguments", LG + "p.pcx --display window", 2,
                   "lumigrab: --display comes after the driver's arguments; lumigrab's options go first:",
                   "  lumigrab --display window p.pcx"},
        AnswerCase{"AmongTheDriversArguments", LG + "--speed max /m13 --record r.gif '\\SUB\\P.PCX'", 2,
                   "lumigrab: --record comes after the driver's arguments; lumigrab's options go first:",
                   "  lumigrab --speed max --record r.gif /m13 '\\SUB\\P.PCX'"},
        AnswerCase{"EndAfterTheDriversArguments", LG + "/m13 p.pcx --", 2,
                   "lumigrab: -- comes after the driver's arguments; lumigrab's options go first:", "  lumigrab -- /m13 p.pcx"},
        AnswerCase{"UnknownAfterTheDriversArguments", LG + "/m13 p.pcx --frob", 2, "lumigrab: unknown option --frob"},
        AnswerCase{"LumisimsOption", LG + "--speed 4 --cpu 486dx2-66 --keys auto /m13 p.pcx", 2,
                   "lumigrab: --cpu is a machine option, which lumisim takes:",
                   "  lumisim --speed 4 --cpu 486dx2-66 --keys auto -- /m13 p.pcx"},
        AnswerCase{"NoValue", LG + "--record", 2, "lumigrab: --record needs a value: --record FILE"},
        AnswerCase{"NoScene", LG + "--scene", 2, "lumigrab: --scene needs a value: --scene FILE|testcard|testcard:moving|camera:DEVICE"},
        AnswerCase{"EmptyScene", LG + "--scene '' p.pcx", 2,
                   "lumigrab: --scene needs a file name, testcard, testcard:moving or camera:DEVICE"},
        // Scenes: a test card that is not there names those there are; a
        // file of that very name is a picture; lumigrab takes --scene too.
        AnswerCase{"NoSuchTestCard", LG + "--scene testcard:movin p.pcx", 2,
                   "lumigrab: --scene: there is no test card testcard:movin (and no file of that name): the test cards are "
                   "testcard and testcard:moving"},
        AnswerCase{"TestCardInCapitals", LS + "--scene TESTCARD -- p.pcx", 2,
                   "lumisim: --scene: there is no test card TESTCARD (and no file of that name): the test cards are testcard "
                   "and testcard:moving"},
        AnswerCase{"AFileNamedAsATestCard", LG + "--scene testcard:old p.pcx", 0, "Lumigrab Stand-Alone Driver Version 1.13",
                   nullptr, "p.pcx"},
        // lumisim: the forgotten --, and the names of what there is.
        AnswerCase{"ForgottenDashes", LS + "--keys auto p.pcx", 2,
                   "lumisim: p.pcx is not a machine option: the lumigrab arguments go after --:", "  lumisim --keys auto -- p.pcx"},
        AnswerCase{"ForgottenDashesBeforeOptions", LS + "--keys auto /m13 p.pcx --report r.json --exact", 2,
                   "lumisim: /m13 is not a machine option: the lumigrab arguments go after --:",
                   "  lumisim --keys auto --report r.json --exact -- /m13 p.pcx"},
        AnswerCase{"ForgottenDashesBeforeAnUnknownOption", LS + "p.pcx --frob", 2,
                   "lumisim: p.pcx is not a machine option: the lumigrab arguments go after --:",
                   "  lumisim [machine options] -- [lumigrab arguments]"},
        AnswerCase{"NoSuchProcessor", LS + "--cpu 486 -- p.pcx", 2,
                   "lumisim: --cpu: no profile named 486; the profiles are 386dx33, 386sx16, 486dx2-66, pentium-133, slow "
                   "(--cpu list describes them)"},
        AnswerCase{"NoSuchAdapter", LS + "--adapter s3 -- p.pcx", 2,
                   "lumisim: --adapter: no adapter named s3; it takes auto, vga, et3000, paradise or ati"},
        AnswerCase{"LumisimMisspelt", LS + "--reprt r.json -- p.pcx", 2, "lumisim: unknown option --reprt; did you mean --report?"},
        AnswerCase{"LumisimMisspeltMonitor", LS + "--sped max -- p.pcx", 2, "lumisim: unknown option --sped; did you mean --seed or --speed?"},
        // Two letters swapped is one slip, however short the name.
        AnswerCase{"Swapped", LG + "--hlep", 2, "lumigrab: unknown option --hlep; did you mean --help?"},
        AnswerCase{"LumisimSwapped", LS + "--kyes auto -- p.pcx", 2, "lumisim: unknown option --kyes; did you mean --keys?"},
        AnswerCase{"LumisimSwappedShort", LS + "--cup 486dx2-66 -- p.pcx", 2, "lumisim: unknown option --cup; did you mean --cpu?"}),
    [](const auto& info) { return std::string(info.param.name); });

// lumigrab's --scene is lumisim's: the same scene gives the same picture,
// which is not the test card's.
TEST(LumigrabScene, AsLumisimShowsIt) {
    ScratchDir dir;
    std::string gradient = "P2\n4 2\n255\n0 80 160 255\n255 160 80 0\n";
    lumitest::write_file(dir.file("scene.pgm"), gradient);
    Output plain = run("cd '" + dir.path() + "' && " + LUMIGRAB + " PLAIN.PCX </dev/null");
    ASSERT_EQ(plain.status, 0) << plain.text;
    for (const char* scene : {"testcard:moving", "scene.pgm"}) {
        SCOPED_TRACE(scene);
        Output g = run("cd '" + dir.path() + "' && " + LUMIGRAB + " --scene " + scene + " G.PCX </dev/null");
        Output s = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --scene " + scene + " -- S.PCX </dev/null");
        ASSERT_EQ(g.status, 0) << g.text.substr(0, 500);
        ASSERT_EQ(s.status, 0) << s.text.substr(0, 500);
        std::string picture = lumitest::read_file(dir.file("G.PCX"));
        EXPECT_TRUE(picture == lumitest::read_file(dir.file("S.PCX")));
        EXPECT_FALSE(picture == lumitest::read_file(dir.file("PLAIN.PCX")));
    }
}

// The options a help text lists: the lines that begin with two blanks and
// --, by the name up to the first blank.
std::vector<std::string> listed(const std::string& help) {
    std::vector<std::string> names;
    for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        if (end == std::string::npos) end = help.size();
        std::string l = help.substr(start, end - start);
        if (l.rfind("  --", 0) == 0) names.push_back(l.substr(2, l.find(' ', 2) == std::string::npos ? std::string::npos : l.find(' ', 2) - 2));
        start = end + 1;
    }
    return names;
}

// Each help lists what its parser takes, and its parser takes all that the
// help lists: lumigrab's own options (the ones a newcomer needs among them),
// and lumisim's, each of which lumigrab names as lumisim's.
TEST(CommandHelp, ListsWhatTheParserTakes) {
    ScratchDir dir;
    Output lumigrab = run(LUMIGRAB + " --help");
    Output lumisim = run(LUMISIM + " --help");
    ASSERT_EQ(lumigrab.status, 0);
    ASSERT_EQ(lumisim.status, 0);
    std::vector<std::string> own = listed(lumigrab.text), machine = listed(lumisim.text);
    for (const char* needed : {"--help", "--version", "--display", "--speed", "--record", "--scene"})
        EXPECT_NE(std::find(own.begin(), own.end(), needed), own.end()) << needed;
    EXPECT_NE(lumigrab.text.find("lumisim configures the machine"), std::string::npos);
    EXPECT_NE(lumigrab.text.find("-- alone ends the lumigrab options"), std::string::npos);
    for (const char* needed : {"--version", "--display", "--speed", "--record", "--scene", "--cpu"})
        EXPECT_NE(std::find(machine.begin(), machine.end(), needed), machine.end()) << needed;
    for (const std::string& option : own) {
        SCOPED_TRACE("lumigrab " + option);
        Output o = run("cd '" + dir.path() + "' && " + LUMIGRAB + " " + option + " </dev/null");
        EXPECT_EQ(o.text.find("unknown option"), std::string::npos) << o.text.substr(0, 300);
        EXPECT_TRUE(o.status == 0 || o.text.find(option + " needs a value") != std::string::npos) << o.text.substr(0, 300);
    }
    for (const std::string& option : machine) {
        SCOPED_TRACE("lumisim " + option);
        Output o = run("cd '" + dir.path() + "' && timeout -s KILL 60 " + LUMISIM + " " + option + " </dev/null");
        EXPECT_EQ(o.text.find("unknown option"), std::string::npos) << o.text.substr(0, 300);
        if (std::find(own.begin(), own.end(), option) != own.end()) continue;
        Output g = run("cd '" + dir.path() + "' && " + LUMIGRAB + " " + option + " </dev/null");
        EXPECT_EQ(g.status, 2);
        EXPECT_EQ(line(g.text, 0), "lumigrab: " + option + " is a machine option, which lumisim takes:") << g.text;
    }
    EXPECT_TRUE(dir.entries().empty());
}

// --help in a terminal of 80 columns: no line wraps (the options' texts
// are filled into their column).
TEST(CommandHelp, FitsEightyColumns) {
    for (const std::string& program : {LUMIGRAB, LUMISIM}) {
        SCOPED_TRACE(program);
        Output o = run(program + " --help");
        ASSERT_EQ(o.status, 0);
        for (size_t start = 0; start < o.text.size();) {
            size_t end = o.text.find('\n', start);
            if (end == std::string::npos) end = o.text.size();
            std::string l = o.text.substr(start, end - start);
            size_t columns = 0;
            for (unsigned char c : l) columns += (c & 0xC0) != 0x80;
            EXPECT_LE(columns, 80u) << l;
            start = end + 1;
        }
    }
}

// --version: the commit the build was made from, as git names it (or
// unknown), and the libraries.
TEST(CommandHelp, VersionNamesTheCommitAndTheLibraries) {
    for (const std::string& program : {LUMIGRAB, LUMISIM}) {
        SCOPED_TRACE(program);
        Output o = run(program + " --version");
        ASSERT_EQ(o.status, 0);
        std::string commit = line(o.text, 1);
        ASSERT_EQ(commit.rfind("commit: ", 0), 0u) << o.text;
        std::string hash = commit.substr(8);
        EXPECT_TRUE(hash == "unknown" ||
                    (hash.size() == 12 && hash.find_first_not_of("0123456789abcdef") == std::string::npos))
            << hash;
        EXPECT_NE(o.text.find("\nlibraries: SDL2 "), std::string::npos) << o.text;
        EXPECT_NE(o.text.find(", chafa "), std::string::npos) << o.text;
    }
}

// A picture whose folder the drive lacks, or whose folder takes no new
// file: a warning before the capture, on every build, and then the
// driver's own ending ("Can not create", status 1), as it must.  A folder
// DOS finds (in another case, by the 8.3 it cuts a name to) draws none,
// nor does a mode whose picture is not saved.
struct FolderCase {
    const char* name;
    const char* picture;
    const char* warning;  // after "warning: PICTURE: "; nullptr: none
    int status = 1;
    const char* saved = nullptr;  // where the picture lands when it is saved
    bool read_only = false;       // the folder RO is on a read-only file system
    const char* options = "";     // the driver's options before the picture
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.picture; }

class PictureFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PictureFolder, WarnedBeforeTheCapture) {
    const FolderCase& c = GetParam();
    std::vector<std::string> programs = {LUMIGRAB, LUMISIM + " --keys auto --"};
#ifdef LUMI_DOS_DIR
    std::string com = std::string(LUMI_DOS_DIR) + "/LUMIGRAB.COM";
    if (std::filesystem::exists(com)) programs.push_back(LUMISIM + " --keys auto --dos " + com + " --");
#endif
    // A read-only file system of one's own: a bind mount in a namespace
    // of one's own (a folder's mode bits do not stop root).
    if (c.read_only && run("unshare -rm true").status != 0) GTEST_SKIP() << "no user namespaces here";
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        ScratchDir dir;
        std::filesystem::create_directories(dir.file("sub"));
        std::filesystem::create_directories(dir.file("LONGFOLD"));
        std::filesystem::create_directories(dir.file("RO"));
        lumitest::write_file(dir.file("FILE"), "a file");
        std::string command = program + " " + c.options + " '" + c.picture + "' </dev/null";
        if (c.read_only) command = "unshare -rm sh -c 'mount -o bind,ro RO RO && exec \"$0\" \"$@\"' " + command;
        Output o = run("cd '" + dir.path() + "' && timeout -s KILL 60 " + command);
        EXPECT_EQ(o.status, c.status) << o.text.substr(0, 800);
        std::string lead = program == LUMIGRAB ? "lumigrab" : "lumisim";
        size_t warning = o.text.find(lead + ": warning: " + c.picture + ": ");
        if (c.warning) {
            std::string expected = lead + ": warning: " + c.picture + ": " + c.warning +
                                   ", so the driver will say \"Can not create\" after the capture\n";
            EXPECT_EQ(o.text.substr(0, expected.size()), expected) << o.text.substr(0, 800);
            std::string end = std::string("Can not create ") + c.picture;
            EXPECT_NE(o.text.find(end, o.text.size() > 200 ? o.text.size() - 200 : 0), std::string::npos)
                << o.text.substr(o.text.size() > 400 ? o.text.size() - 400 : 0);
        } else {
            EXPECT_EQ(warning, std::string::npos) << o.text.substr(0, 800);
            EXPECT_EQ(o.text.find("warning"), std::string::npos) << o.text.substr(0, 800);
        }
        std::set<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            files.insert(std::filesystem::relative(e.path(), dir.path()).string());
        std::set<std::string> expected = {"sub", "LONGFOLD", "RO", "FILE"};
        if (c.saved) expected.insert(c.saved);
        EXPECT_EQ(files, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureFolder,
    ::testing::Values(FolderCase{"NoFolder", "SUB2\\PIC.PCX", "drive C: (the current folder) has no folder SUB2"},
                      FolderCase{"NoFolderBelow", "sub/deeper/PIC.PCX", "drive C: (the current folder) has no folder sub/deeper"},
                      FolderCase{"AFileForAFolder", "FILE\\PIC.PCX", "drive C: (the current folder) has no folder FILE"},
                      FolderCase{"ADeviceForAFolder", "NUL\\PIC.PCX", "drive C: (the current folder) has no folder NUL"},
                      FolderCase{"ADeviceInNoFolder", "SUB2\\NUL", "drive C: (the current folder) has no folder SUB2"},
                      FolderCase{"AnotherDrive", "D:PIC.PCX", "the simulated PC has no drive D:, only C:"},
                      FolderCase{"ReadOnly", "RO\\PIC.PCX", "the folder RO takes no new file: Read-only file system", 1,
                                 nullptr, true},
                      FolderCase{"InAnotherCase", "SUB\\PIC.PCX", nullptr, 0, "sub/PIC.PCX"},
                      FolderCase{"CutToEightThree", "LONGFOLDER\\PIC.PCX", nullptr, 0, "LONGFOLD/PIC.PCX"},
                      FolderCase{"FromTheRoot", "C:\\SUB\\..\\PIC.PCX", nullptr, 0, "PIC.PCX"},
                      FolderCase{"ADeviceInAFolder", "SUB\\NUL", nullptr, 0},
                      // /m12 is refused and keeps mode 94; /m65555 is mode 19, the
                      // driver's numbers being 16 bits.
                      FolderCase{"NotSaved", "SUB2\\P.PCX", nullptr, 1, nullptr, false, "/m94 /m12"},
                      FolderCase{"SavedAgain", "SUB2\\P.PCX", "drive C: (the current folder) has no folder SUB2", 1, nullptr,
                                 false, "/m94 /m65555"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
