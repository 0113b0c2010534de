// The real DOS program, LUMIGRAB.COM, run in DOSBox (which has no Lumigrab
// card), and the DOS start-up code's command tail splitting on the host.
//
// Each DOSBox run gets a fresh folder as drive C: with the programs of
// build/dos, a batch of commands and a final marker file; the tests read
// the files that the commands left.  Keys come from KEYS.COM, which puts
// them into the BIOS keyboard buffer before the program runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

#include "targets/dos/command_tail.h"
#include "tests/dosbox_run.h"

namespace fs = std::filesystem;

namespace {

using lumidosbox::find_program;

// Unix line ends to DOS ones, for expected console text.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The programs of these tests, on the machine and at the speeds they were
// written for.
class DosBoxRun : public lumidosbox::DosBoxRun {
public:
    DosBoxRun(const std::string& dosbox, const std::vector<std::string>& commands, int cycles = 20000)
        : lumidosbox::DosBoxRun(dosbox, commands,
                                {{"LUMIGRAB.COM", "LUMIPROB.COM", "KEYS.COM", "VIDMODE.COM"},
                                 "vgaonly",
                                 "fixed " + std::to_string(cycles),
                                 30}) {}
};

class DosProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dosbox_ = find_program("dosbox");
        if (dosbox_.empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
        for (const char* program : {"LUMIGRAB.COM", "LUMIPROB.COM", "KEYS.COM", "VIDMODE.COM"}) {
            if (!fs::exists(fs::path(LUMI_DOS_DIR) / program)) {
                GTEST_SKIP() << LUMI_DOS_DIR << "/" << program << " has not been built";
            }
        }
    }
    std::string dosbox_;
};

std::string summary(const std::string& style, int brightness, int contrast, int hcenter, int vcenter, int phase) {
    return "Lumigrab Stand-Alone Driver Version 1.13"
           "\n============================================================"
           "\n\nGraphics Mode = 19, Display Style = " +
           style + "\nBrightness = " + std::to_string(brightness) + ",  Contrast = " + std::to_string(contrast) +
           "\nHorizontal Centering = " + std::to_string(hcenter) +
           ", Vertical Centering = " + std::to_string(vcenter) + "\nCapture Phase = " + std::to_string(phase) +
           "\nPress any key to continue\n";
}

TEST_F(DosProgram, NoArgumentsPrintUsageWithStatusOneAndLeaveTheScreenMode) {
    DosBoxRun run(dosbox_, {
                               "VIDMODE 01 > NUL",
                               "LUMIGRAB > OUT.TXT",
                               "IF ERRORLEVEL 1 ECHO 1 > RC1.TXT",
                               "IF ERRORLEVEL 2 ECHO 2 > RC2.TXT",
                               "VIDMODE > MODE.TXT",
                           });
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    EXPECT_EQ(run.file("OUT.TXT"), crlf(lumitest::USAGE_TEXT));
    // DOSBox opens a redirection before it tests the condition: the file
    // is there either way, and only its text tells.
    EXPECT_EQ(run.file("RC1.TXT"), "1\r\n") << "exit status below 1";
    EXPECT_EQ(run.file("RC2.TXT"), "") << "exit status above 1";
    EXPECT_EQ(run.file("MODE.TXT"), "01\r\n") << "the usage path changed the video mode";
}

// Without a card every capture ends with "No Video Signal Detected"; the
// keys answer each wait in turn.  ~3B is F1, an extended key, which the
// program reads as 0 and then as its scan code: two key waits.
TEST_F(DosProgram, SummaryErrorsAndKeyWaitsWithoutACard) {
    struct Case {
        const char* keys;
        const char* arguments;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"ab", "PIC.PCX", summary("Dithered", 128, 192, 100, 15, 0) + lumitest::error_text("No Video Signal Detected")},
        {"~3Bz", "/b300 /B100 /k50 /x5 / /d1 /h120 /v20 /p3 PIC.PCX /k60",
         lumitest::error_text("Invalid Value") + summary("High Contrast", 100, 50, 120, 20, 3) +
             lumitest::error_text("No Video Signal Detected")},
        {"abc", "/c PIC.PCX",
         "\n\nCalibrating ... " + lumitest::error_text("No Video Signal Detected") + summary("Dithered", 128, 192, 100, 15, 0) +
             lumitest::error_text("No Video Signal Detected")},
    };
    std::vector<std::string> commands;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string n = std::to_string(i);
        commands.push_back(std::string("KEYS ") + cases[i].keys);
        commands.push_back(std::string("LUMIGRAB ") + cases[i].arguments + " > OUT" + n + ".TXT");
        commands.push_back("VIDMODE > MODE" + n + ".TXT");
    }
    DosBoxRun run(dosbox_, commands);
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end: a key wait found no key";
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string n = std::to_string(i);
        SCOPED_TRACE(cases[i].arguments);
        EXPECT_EQ(run.file("OUT" + n + ".TXT"), crlf(cases[i].output));
        EXPECT_EQ(run.file("MODE" + n + ".TXT"), "03\r\n") << "not back in text mode";
    }
    for (const std::string& name : run.names()) {
        EXPECT_TRUE(name.find(".PCX") == std::string::npos && name.find(".$$") == std::string::npos)
            << name << " was written without a picture";
    }
}

// Ctrl-C at the summary screen ends the run at once: text mode, status 1,
// no file.  A second run whose key is a plain one goes on to the end of the
// capture (no card here), so the first did not end for want of a key.
TEST_F(DosProgram, CtrlCAtTheSummaryEndsTheRun) {
    DosBoxRun run(dosbox_, {"KEYS ^C", "LUMIGRAB PIC.PCX > OUT.TXT", "IF ERRORLEVEL 1 ECHO 1 > RC1.TXT",
                            "IF ERRORLEVEL 2 ECHO 2 > RC2.TXT", "VIDMODE > MODE.TXT", "KEYS ab",
                            "LUMIGRAB PIC.PCX > OUT2.TXT"});
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    EXPECT_EQ(run.file("OUT.TXT"), crlf(summary("Dithered", 128, 192, 100, 15, 0)));
    EXPECT_EQ(run.file("RC1.TXT"), "1\r\n") << "exit status below 1";
    EXPECT_EQ(run.file("RC2.TXT"), "") << "exit status above 1";
    EXPECT_EQ(run.file("MODE.TXT"), "03\r\n") << "not back in text mode";
    EXPECT_EQ(run.file("OUT2.TXT"),
              crlf(summary("Dithered", 128, 192, 100, 15, 0) + lumitest::error_text("No Video Signal Detected")));
    for (const std::string& name : run.names()) EXPECT_EQ(name.find(".$$"), std::string::npos) << name;
}

// LUMIPROB.COM is the program with a recorder around port_in,
// interrupts_off and program_exit.  Without a card the detection probes
// the 171 candidate ports in order, each with interrupts masked, after
// measuring the speed against the BIOS tick, which follows the emulated
// speed, and the pace of port reads on the system control port 61h.
TEST_F(DosProgram, ProbesEveryCandidatePortAndTimesAgainstTheTick) {
    std::vector<std::string> expected_ports = {"61", "220", "230", "240"};
    char hex[8];
    for (unsigned port = 0x100; port <= 0x1EC; port += 4) expected_ports.push_back((snprintf(hex, 8, "%x", port), hex));
    for (unsigned port = 0x200; port <= 0x3AC; port += 4) expected_ports.push_back((snprintf(hex, 8, "%x", port), hex));

    std::map<int, long> speed;
    for (int cycles : {10000, 20000}) {
        SCOPED_TRACE("cycles " + std::to_string(cycles));
        DosBoxRun run(dosbox_, {"KEYS ab", "LUMIPROB PIC.PCX > OUT.TXT"}, cycles);
        ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
        std::string probe = run.file("PROBE.TXT");
        std::map<std::string, std::string> values = run.values("PROBE.TXT");
        EXPECT_EQ(values["ports"], "172");
        EXPECT_EQ(values["masks"], "171") << "one interrupt mask per probe";
        std::stringstream lines(probe);
        std::string line;
        std::vector<std::string> ports;
        while (std::getline(lines, line)) {
            if (line.find('=') == std::string::npos) ports.push_back(line);
        }
        EXPECT_EQ(ports, expected_ports);
        speed[cycles] = std::stol(values["speed"]);
        EXPECT_EQ(run.file("OUT.TXT"),
                  crlf(summary("Dithered", 128, 192, 100, 15, 0) + lumitest::error_text("No Video Signal Detected")));
    }
    // Four tick periods of 100-pass waits: about 4 x 55 ms x cycles / 230.
    EXPECT_GT(speed[20000], 8000);
    EXPECT_LT(speed[20000], 40000);
    double ratio = (double)speed[20000] / (double)speed[10000];
    EXPECT_GT(ratio, 1.8) << speed[10000] << " then " << speed[20000];
    EXPECT_LT(ratio, 2.2) << speed[10000] << " then " << speed[20000];
}

// LUMIPROB !PLATFORM exercises the platform operations one by one.
TEST_F(DosProgram, PlatformOperations) {
    DosBoxRun run(dosbox_, {"KEYS a~3B", "LUMIPROB !PLATFORM > PLAT.TXT"});
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    std::map<std::string, std::string> v = run.values("PLAT.TXT");
    ASSERT_EQ(v.count("end"), 1u) << run.file("PLAT.TXT");

    // Console: CR LF, and output that does not end a line.
    const std::string printed = "print=-1234|0|65535|beef|text|Z|%|\r\n";
    EXPECT_EQ(run.file("PLAT.TXT").substr(0, printed.size()), printed);
    // Keyboard: 'a', then F1 as 0 and its scan code; ready before each.
    EXPECT_EQ(v["keys"], "1,61,1,0,1,3b,0");

    // Files.
    EXPECT_EQ(v["create"], "0");
    EXPECT_EQ(v["create_old"], "0");
    // A rename never replaces a file, and create-new never opens one.
    EXPECT_EQ(v["rename_over"], "-1");
    EXPECT_EQ(run.file("A.TMP"), "hello");
    EXPECT_EQ(run.file("B.TMP"), "old contents") << "rename over an existing file";
    EXPECT_EQ(v["rename_missing"], "-1");
    EXPECT_EQ(v["create_new"], "0,0");
    EXPECT_TRUE(run.exists("F.TMP"));
    EXPECT_EQ(v["create_new_old"], "-1");
    EXPECT_EQ(v["attributes"], "0,-1,-1");
    EXPECT_FALSE(run.exists("E.TMP"));
    EXPECT_EQ(v["truncate"], "0");
    EXPECT_EQ(run.file("C.TMP"), "yz") << "creating an existing file empties it";
    EXPECT_EQ(v["delete"], "0");
    EXPECT_FALSE(run.exists("D.TMP"));
    EXPECT_EQ(v["delete_missing"], "-1");
    EXPECT_EQ(v["create_bad"], "-1");
    EXPECT_EQ(v["close_bad"], "-1");
    EXPECT_EQ(v["binary"], "256,0");
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += (char)i;
    EXPECT_EQ(run.file("BIN.TMP"), bytes) << "file bytes must pass unchanged";

    // Heap: program end, first block, end of the last block, limit, blocks,
    // all 4-byte aligned, a block too big for the rest refused.
    unsigned end, first, last, limit, blocks, aligned, refused;
    ASSERT_EQ(sscanf(v["heap"].c_str(), "%u,%u,%u,%u,%u,%u,%u", &end, &first, &last, &limit, &blocks, &aligned, &refused),
              7);
    EXPECT_GE(first, end);
    EXPECT_LT(first, end + 4);
    EXPECT_LE(last, limit);
    EXPECT_GT(last + 1000 + 4, limit) << "the heap stopped early";
    EXPECT_EQ(aligned, 1u);
    EXPECT_EQ(refused, 1u);

    // Memory, ports, video BIOS.
    EXPECT_EQ(v["tick_alias"], "1");
    EXPECT_EQ(v["cga_alias"], "5a,c35a");
    EXPECT_EQ(v["word_out"], "5a") << "port_out_word: low byte to the port, high byte to the next";
    EXPECT_EQ(v["dac"], "1,2,3,61,62,63") << "INT 10h buffer at ES:DX";
    EXPECT_EQ(v["mode"], "3");

    // Interrupt mask: passes per tick, tick still while masked, running after.
    unsigned per_tick, still, running;
    ASSERT_EQ(sscanf(v["masked"].c_str(), "%u,%u,%u", &per_tick, &still, &running), 3);
    EXPECT_GT(per_tick, 1000u);
    EXPECT_EQ(still, 1u) << "the tick advanced with interrupts masked";
    EXPECT_EQ(running, 1u) << "the tick did not run again after interrupts_on";
}

TEST_F(DosProgram, FloppyImageHoldsTheProgramAndRunsFromDriveA) {
    fs::path image = fs::path(LUMI_DOS_DIR) / "lumigrab.img";
    if (!fs::exists(image)) GTEST_SKIP() << image << " has not been built (needs mtools)";
    EXPECT_EQ(fs::file_size(image), 1474560u);
    DosBoxRun run(dosbox_, {
                               "imgmount a " + image.string() + " -t floppy",
                               "A:LUMIGRAB > OUT.TXT",
                               "COPY A:README.TXT C:\\README.TXT > NUL",
                               "COPY A:LUMIGRAB.COM C:\\FROMA.COM > NUL",
                           });
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    EXPECT_EQ(run.file("OUT.TXT"), crlf(lumitest::USAGE_TEXT));
    EXPECT_EQ(run.file("FROMA.COM"), run.file("LUMIGRAB.COM"));
    std::string readme = run.file("README.TXT");
    EXPECT_NE(readme.find("80386"), std::string::npos);
    EXPECT_NE(readme.find("USAGE:  lumigrab"), std::string::npos);
    EXPECT_NE(readme.find("\r\n"), std::string::npos) << "README.TXT needs DOS line ends";
}

// The start-up code's splitting of the command tail at PSP:80h.
TEST(DosCommandTail, SplitsAtBlanksAndTabsUpToTheCarriageReturn) {
    struct Case {
        std::string tail;  // the text after the length byte
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"\r", {}},
        {" pic.pcx\r", {"pic.pcx"}},
        {" /b100\t /k50   pic.pcx \r", {"/b100", "/k50", "pic.pcx"}},
        {"\t/m13\r ignored after CR", {"/m13"}},
        {" / /x5 a\"b c\"\r", {"/", "/x5", "a\"b", "c\""}},  // no quoting in DOS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        uint8_t tail[129] = {};
        size_t length = c.tail.find('\r');
        tail[0] = (uint8_t)length;
        for (size_t i = 0; i < c.tail.size(); ++i) tail[1 + i] = (uint8_t)c.tail[i];
        char text[128];
        char* argv[DOS_MAX_ARGS + 1];
        int argc = split_command_tail(tail, text, "LUMIGRAB", argv);
        ASSERT_EQ(argc, (int)c.arguments.size() + 1);
        EXPECT_STREQ(argv[0], "LUMIGRAB");
        for (size_t i = 0; i < c.arguments.size(); ++i) EXPECT_EQ(argv[1 + i], c.arguments[i]);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

TEST(DosCommandTail, TheLengthByteBoundsTheTextAndArgumentsAreCapped) {
    // A full tail of 127 characters without a CR inside the length.
    uint8_t tail[129];
    tail[0] = 127;
    for (int i = 0; i < 127; ++i) tail[1 + i] = (i % 2 == 0) ? 'x' : ' ';
    tail[128] = '\r';
    char text[128];
    char* argv[DOS_MAX_ARGS + 1];
    int argc = split_command_tail(tail, text, "LUMIGRAB", argv);
    EXPECT_EQ(argc, (int)DOS_MAX_ARGS);
    EXPECT_STREQ(argv[DOS_MAX_ARGS - 1], "x");
    EXPECT_EQ(argv[argc], nullptr);

    // A length shorter than the text: the rest is not read.
    const char* text_after = " abc def\r";
    uint8_t short_tail[16] = {4};
    for (int i = 0; text_after[i] != 0; ++i) short_tail[1 + i] = (uint8_t)text_after[i];
    argc = split_command_tail(short_tail, text, "LUMIGRAB", argv);
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "abc");
}

}  // namespace
