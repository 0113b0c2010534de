// Bad conditions end with a clear message and lose nothing: no board, a
// lost signal, a full disk, too little memory, a file that cannot be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");
const std::string CANNOT_CREATE = "Can not create PIC.PCX\n";
const std::string OLD_PICTURE = "old picture";

bool starts_with(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test must come first: with a tail longer than s the unsigned subtraction would wrap
    // to a huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One bad condition of the machine, and how the run must end: the console's
// first or last words, status 1, text mode, interrupts on, the card's
// capture closed, an old picture as it was and nothing else left behind.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args = {"PIC.PCX"};
    int64_t signal_loss_after = -1;  // fields of the run
    int64_t disk_free = -1;
    uint32_t heap_limit = 0;  // 0: the machine's default
    bool no_board = false;
    bool old_picture = false;
    std::string console_start = "";
    std::string console_end = "";
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, EndWithTheMessageAndLoseNothing) {
    const ErrorCase& t = GetParam();
    ScratchDir dir;
    if (t.old_picture) lumitest::write_file(dir.file("PIC.PCX"), OLD_PICTURE);
    sim::MachineConfig c = lumitest::config_in(dir);
    c.signal_loss_after = t.signal_loss_after;
    c.disk_free = t.disk_free;
    if (t.heap_limit != 0) c.heap_limit = t.heap_limit;
    if (t.no_board) c.board_port.reset();
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, t.args);
    EXPECT_TRUE(starts_with(r.console, t.console_start)) << r.console;
    EXPECT_TRUE(ends_with(r.console, t.console_end)) << r.console;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.video().bios_mode(), 3);
    EXPECT_TRUE(m.interrupts_enabled());
    EXPECT_LT(r.duration, 15 * sim::PS_PER_S);
    for (const sim::CardSession& s : m.card() ? m.card()->sessions() : std::vector<sim::CardSession>{})
        EXPECT_TRUE(s.closed) << "the card's capture was left open";
    if (t.old_picture) {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"PIC.PCX"});
        EXPECT_EQ(lumitest::read_file(dir.file("PIC.PCX")), OLD_PICTURE);
    } else {
        EXPECT_TRUE(dir.entries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Errors,
    ::testing::Values(
        ErrorCase{.name = "NoBoard", .no_board = true, .console_end = NO_SIGNAL},
        // The camera goes dark during the detection, the alignment, early and
        // late in the capture.
        ErrorCase{.name = "LostSignalInTheDetection", .signal_loss_after = 20, .console_end = NO_SIGNAL},
        ErrorCase{.name = "LostSignalInTheAlignment", .signal_loss_after = 60, .console_end = NO_SIGNAL},
        ErrorCase{.name = "LostSignalEarlyInTheCapture", .signal_loss_after = 300, .console_end = NO_SIGNAL},
        ErrorCase{.name = "LostSignalLateInTheCapture", .signal_loss_after = 700, .console_end = NO_SIGNAL},
        // Reported where it happened, before the summary.
        ErrorCase{.name = "LostSignalDuringCalibration",
                  .args = {"/c", "PIC.PCX"},
                  .signal_loss_after = 200,
                  .console_start = "\n\nCalibrating ... " + NO_SIGNAL + "Lumigrab"},
        // Full before the header, inside the first line, inside the palette.
        ErrorCase{.name = "FullDisk", .disk_free = 0, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FullDiskInTheFirstLine", .disk_free = 100, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FullDiskNearTheEnd", .disk_free = 5000, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FullDiskKeepsTheOldPicture", .disk_free = 0, .old_picture = true, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FullDiskInTheFirstLineKeepsTheOldPicture",
                  .disk_free = 100, .old_picture = true, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FullDiskNearTheEndKeepsTheOldPicture",
                  .disk_free = 5000, .old_picture = true, .console_end = CANNOT_CREATE},
        ErrorCase{.name = "FileThatCannotBeCreated",
                  .args = {"NOSUCHDIR/PIC.PCX"},
                  .console_end = "Can not create NOSUCHDIR/PIC.PCX\n"},
        ErrorCase{.name = "TooLittleMemoryForTheLineBuffers",
                  .heap_limit = 600,
                  .old_picture = true,
                  .console_end = "Can not allocate enough memory to hold line buffer\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// A calibration cut short by a lost signal, on both builds.  Once its
// detection has found the card, it leaves the settings as they were before
// it: the summary shows the user's brightness and contrast, and the board's
// address only when an earlier calibration found the board.  A detection
// that finds no card leaves no address, whatever an earlier one found.
struct CutShortCase {
    const char* name;
    bool dos;
    bool twice;              // a calibration before the one cut short
    size_t session;          // the card session the loss is counted from
    bool from_session_end;   // from its end, else from its first field
    int64_t fields;          // fields after that point
    bool address;            // the summary shows the board's address
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class CalibrationCutShort : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(CalibrationCutShort, KeepsTheSettingsOnlyOnceTheCardWasFound) {
    const CutShortCase& t = GetParam();
    if (t.dos) REQUIRE_PROGRAM();
    const std::vector<std::string> args = t.twice ? std::vector<std::string>{"/c", "/b50", "/k100", "/c", "PIC.PCX"}
                                                  : std::vector<std::string>{"/b50", "/k100", "/c", "PIC.PCX"};
    auto run = [&](sim::Machine& m) {
        return t.dos ? sim::run_dos_program(m, lumitest::dos_program_path(), args) : sim::run_driver(m, args);
    };
    // Where the calibrations lie, from a run that keeps the signal: each
    // calibration is one card session, from its alignment's first field to
    // its end.
    std::vector<sim::CardSession> sessions;
    {
        ScratchDir dir;
        sim::Machine m(lumitest::config_in(dir));
        ASSERT_EQ(run(m).exit_status, 0);
        sessions = m.card()->sessions();
    }
    ASSERT_EQ(sessions.size(), t.twice ? 3u : 2u);  // the calibrations and the capture
    const sim::CardSession& s = sessions[t.session];
    ScratchDir dir;
    sim::MachineConfig config = lumitest::config_in(dir);
    config.signal_loss_after = (int64_t)(s.wake_field + (t.from_session_end ? s.fields : 0)) + t.fields;
    sim::Machine m(config);
    sim::RunResult r = run(m);
    EXPECT_NE(r.console.find(t.dos ? lumitest::dos_text("\nBrightness = 50,  Contrast = 100\n")
                                   : "\nBrightness = 50,  Contrast = 100\n"),
              std::string::npos)
        << r.console;
    EXPECT_EQ(r.console.find("Lumigrab Board Address = 544 (220 hex)") != std::string::npos, t.address) << r.console;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(m.interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(
    BothBuilds, CalibrationCutShort,
    ::testing::Values(CutShortCase{"InTheAlignment", false, false, 0, false, 30, false},
                      CutShortCase{"InTheCalibrationLoop", false, false, 0, false, 250, false},
                      CutShortCase{"InASecondDetection", false, true, 0, true, 10, false},
                      CutShortCase{"InASecondCalibrationLoop", false, true, 1, false, 250, true},
                      CutShortCase{"DosInTheAlignment", true, false, 0, false, 30, false},
                      CutShortCase{"DosInTheCalibrationLoop", true, false, 0, false, 250, false},
                      CutShortCase{"DosInASecondDetection", true, true, 0, true, 10, false},
                      CutShortCase{"DosInASecondCalibrationLoop", true, true, 1, false, 250, true}),
    [](const ::testing::TestParamInfo<CutShortCase>& i) { return std::string(i.param.name); });

}  // namespace
