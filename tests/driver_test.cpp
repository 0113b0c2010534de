// The command line, the summary screen and the run sequence, seen from the
// console and the exit status.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "driver/driver.h"
#include "tests/harness.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

// Runs the driver inside a simulated machine and compares its console text, and in some tests its
// exit status, with text built here. A Settings holds what the summary should show, and summary()
// turns it into the exact screen. Most runs have no board, so the driver prints its option
// messages and the summary and then stops with NO_SIGNAL, which makes the whole console
// predictable. The last test adds a board and checks what calibration changes.
const std::string INVALID = lumitest::error_text("Invalid Value");
const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");

// The defaults are what the summary shows when no option changes them, so a test sets only the
// fields its options affect. A port of 0 means that no board address is expected.
struct Settings {
    int mode = 19;
    std::string style = "Dithered";
    int brightness = 128, contrast = 192, hcenter = 100, vcenter = 15, phase = 0;
    int port = 0;
};

// Callers compare the result byte for byte, so spacing counts too, such as the two spaces before
// "Contrast".
std::string summary(const Settings& s) {
    std::string t = "Lumigrab Stand-Alone Driver Version 1.13\n" + std::string(60, '=') + "\n\n";
    t += "Graphics Mode = " + std::to_string(s.mode) + ", Display Style = " + s.style;
    t += "\nBrightness = " + std::to_string(s.brightness) + ",  Contrast = " + std::to_string(s.contrast);
    t += "\nHorizontal Centering = " + std::to_string(s.hcenter) + ", Vertical Centering = " + std::to_string(s.vcenter);
    // The address line appears only for a known board; 0x220 would give "544 (220 hex)".
    if (s.port) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", s.port);
        t += "\nLumigrab Board Address = " + std::to_string(s.port) + " (" + hex + " hex)";
    }
    t += "\nCapture Phase = " + std::to_string(s.phase);
    t += "\nPress any key to continue\n";
    return t;
}

// Emptying board_port leaves the machine without a card. Each call has its own directory and
// machine, so no file or machine state passes from one run to the next.
sim::RunResult run_without_board(const std::vector<std::string>& args) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.board_port.reset();
    sim::Machine m(c);
    return sim::run_driver(m, args);
}

TEST(Driver, NoArgumentsPrintsUsageAndLeavesTheScreenAlone) {
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_driver(m, {});
    EXPECT_EQ(r.console, lumitest::USAGE_TEXT);
    EXPECT_EQ(r.exit_status, 1);
    // Zero BIOS calls shows that the usage text came out before any mode was set.
    EXPECT_EQ(m.video_bios_calls(), 0u);
}

TEST(Driver, DefaultSummaryThenNoSignalWithoutBoard) {
    sim::RunResult r = run_without_board({"PIC.PCX"});
    EXPECT_EQ(r.console, summary(Settings{}) + NO_SIGNAL);
    EXPECT_EQ(r.exit_status, 1);
}

// invalid_messages counts the rejected options, whose messages all come before the summary.
struct OptionCase {
    std::vector<std::string> args;
    Settings expected;
    int invalid_messages;
};

TEST(Driver, OptionScan) {
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // Pairs of cases fix the limits: /h49 and /h301 fail while 50 and 300 pass. An empty number
    // counts as 0, which /b, /k and /p accept but /h, /v, /d and /m reject. Numbers wrap at 16
    // bits, so 65636 - 65536 gives 100, and reading stops at the first non-digit, so "12x" gives
    // 12. A rejected option keeps the old value and the scan goes on, a later valid one wins, and
    // unknown letters are ignored. The scan ends at the file name: /k50 after it leaves contrast
    // at 192.
    const std::vector<OptionCase> cases = {
        {{"/b100", "P"}, with([](Settings& s) { s.brightness = 100; }), 0},
        {{"/B100", "P"}, with([](Settings& s) { s.brightness = 100; }), 0},
        {{"/b256", "P"}, Settings{}, 1},
        {{"/b-1", "P"}, Settings{}, 1},
        {{"/h49", "/h301", "P"}, Settings{}, 2},
        {{"/v0", "/v51", "P"}, Settings{}, 2},
        {{"/p4", "P"}, Settings{}, 1},
        {{"/d0", "/d5", "P"}, Settings{}, 2},
        {{"/m12", "P"}, Settings{}, 1},
        {{"/b", "/k", "/p", "P"}, with([](Settings& s) { s.brightness = 0; s.contrast = 0; }), 0},
        {{"/h", "/v", "/d", "/m", "P"}, Settings{}, 4},
        {{"/b12x", "P"}, with([](Settings& s) { s.brightness = 12; }), 0},
        {{"/b65636", "P"}, with([](Settings& s) { s.brightness = 100; }), 0},
        {{"/b +7", "P"}, with([](Settings& s) { s.brightness = 7; }), 0},
        {{"/m46", "P"}, with([](Settings& s) { s.mode = 46; }), 0},
        {{"/m94", "/m95", "/M98", "P"}, with([](Settings& s) { s.mode = 98; }), 0},
        {{"/x5", "/", "P"}, Settings{}, 0},
        {{"/b100", "pic.pcx", "/k50"}, with([](Settings& s) { s.brightness = 100; }), 0},
        {{"/b300", "/k50", "P"}, with([](Settings& s) { s.contrast = 50; }), 1},
        {{"/m13"}, with([](Settings& s) { s.mode = 13; }), 0},
        {{"/d1", "P"}, with([](Settings& s) { s.style = "High Contrast"; }), 0},
        {{"/d3", "/h300", "/v50", "/p3", "P"},
         with([](Settings& s) { s.style = "Solid Grays"; s.hcenter = 300; s.vcenter = 50; s.phase = 3; }), 0},
        {{"/D4", "/H50", "/V1", "/P1", "/K255", "P"},
         with([](Settings& s) { s.style = "False Color"; s.hcenter = 50; s.vcenter = 1; s.phase = 1; s.contrast = 255; }), 0},
    };
    for (const OptionCase& c : cases) {
        std::string expected;
        for (int i = 0; i < c.invalid_messages; ++i) expected += INVALID;
        expected += summary(c.expected) + NO_SIGNAL;
        sim::RunResult r = run_without_board(c.args);
        EXPECT_EQ(r.console, expected) << "arguments: " << ::testing::PrintToString(c.args);
    }
}

// An option at the very end of readable memory, with an unmapped page
// right after its terminating NUL: the option scan must read nothing past
// the end of the option's text.
TEST(Driver, OptionScanReadsNothingPastAnOption) {
    const long page = sysconf(_SC_PAGESIZE);
    char* pages = (char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Protection works on whole pages, so the second page becomes the barrier: reading even one
    // byte beyond the first faults.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    const struct {
        const char* option;
        Settings expected;
        int invalid_messages;
    } cases[] = {{"/", Settings{}, 0}, {"/x", Settings{}, 0}, {"/b", [] { Settings s; s.brightness = 0; return s; }(), 0},
                 {"/b7", [] { Settings s; s.brightness = 7; return s; }(), 0},
                 {"/m", Settings{}, 1}};
    for (const auto& c : cases) {
        // The length includes the NUL, which lands on the last byte of the readable page. "/b7"
        // takes 4 bytes, so with 4096-byte pages it starts at offset 4092.
        size_t n = std::strlen(c.option) + 1;
        char* option = pages + page - n;
        std::memcpy(option, c.option, n);
        char program[] = "LUMIGRAB", file[] = "P";
        char* argv[] = {program, option, file, nullptr};
        ScratchDir dir;
        sim::MachineConfig config = lumitest::config_in(dir);
        config.board_port.reset();
        sim::Machine m(config);
        // The entry point is called directly with this argv, so the option keeps the address
        // chosen above. The program data is reset first because all cases share one process: "/m"
        // expects brightness 128 although "/b7" ran just before it.
        sim::RunResult r = m.run_with([&] {
            reset_program_data();
            lumigrab_main(3, argv);
        });
        std::string expected;
        for (int i = 0; i < c.invalid_messages; ++i) expected += INVALID;
        EXPECT_EQ(r.console, expected + summary(c.expected) + NO_SIGNAL) << c.option;
    }
    munmap(pages, 2 * page);
}

// The failed calibration reports at once, but the scan continues and still takes /b50. The capture
// then fails in its turn, which is why NO_SIGNAL appears twice.
TEST(Driver, CalibrationWithoutBoardReportsAndGoesOn) {
    sim::RunResult r = run_without_board({"/c", "/b50", "P"});
    Settings s;
    s.brightness = 50;
    EXPECT_EQ(r.console, "\n\nCalibrating ... " + NO_SIGNAL + summary(s) + NO_SIGNAL);
}

TEST(Driver, CalibrationFindsTheBoardAndShowsItsAddress) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.board_port = 0x220;
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"/c", "/c", "/k50", "PIC.PCX"});
    // The card received the calibrated values; the last /k overrides contrast.
    ASSERT_EQ(r.exit_status, 0);
    const std::string& out = r.console;
    // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
    // that no error message came between the two calibrations and the summary.
    EXPECT_EQ(out.rfind("\n\nCalibrating ... \n\nCalibrating ... Lumigrab Stand-Alone", 0), 0u) << out;
    EXPECT_NE(out.find("Lumigrab Board Address = 544 (220 hex)"), std::string::npos) << out;
    EXPECT_NE(out.find("Contrast = 50\n"), std::string::npos) << out;
    EXPECT_EQ(m.card()->sessions().size(), 3u);  // two calibrations, one capture
    // 39 clicks; the second calibration starts from the bit the first left set.
    EXPECT_EQ(m.speaker_clicks(), 39u + 40u);
    EXPECT_TRUE(dir.exists("PIC.PCX"));
}

}  // namespace
