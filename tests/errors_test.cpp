// Bad conditions end with a clear message and lose nothing: no board, a
// lost signal, a full disk, too little memory.
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "platform/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

// Makes runs fail through the machine's configuration (a signal that stops, no board, little disk
// space, a small heap) and checks what is left behind. Each test looks at the end of the console
// text and at exit status 1, then at whichever of the folder, the video mode and the interrupt
// flag the failure could have left wrong. The calibration test first runs with a good signal to
// learn where the phases lie, then places the loss inside a chosen one.
const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");

bool ends_with(const std::string& s, const std::string& tail) {
    // The size test must come first: with a tail longer than s the unsigned subtraction would wrap
    // to a huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Errors, LostSignalEndsTheCaptureWithoutAFile) {
    for (int64_t after : {20, 60, 300, 700}) {  // during detection, alignment, capture
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.signal_loss_after = after;
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
        EXPECT_TRUE(ends_with(r.console, NO_SIGNAL)) << after << r.console;
        EXPECT_EQ(r.exit_status, 1) << after;
        // An empty folder means that no temporary file was left either, not just that PIC.PCX is
        // missing.
        EXPECT_TRUE(dir.entries().empty()) << after;
        EXPECT_TRUE(m.interrupts_enabled()) << after;
        // Mode 3 is the text mode; a failed capture must leave the graphics mode again or the
        // message could not be read normally.
        EXPECT_EQ(m.video().bios_mode(), 3) << after;
        // This is simulated time, in picoseconds. It bounds the waits, so a loop that keeps
        // polling for a vanished signal fails here.
        EXPECT_LT(r.duration, 15 * sim::PS_PER_S) << after;
        for (const sim::CardSession& s : m.card()->sessions()) EXPECT_TRUE(s.closed) << after;
    }
}

TEST(Errors, LostSignalDuringCalibrationIsReported) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.signal_loss_after = 200;
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"/c", "PIC.PCX"});
    // The summary's first word directly after the message shows that the program went on after the
    // failed calibration. The exit status of 1 then comes from the capture, which has no signal
    // either.
    EXPECT_EQ(r.console.rfind(std::string("\n\nCalibrating ... ") + NO_SIGNAL + "Lumigrab", 0), 0u) << r.console;
    EXPECT_EQ(r.exit_status, 1);
}

// A calibration cut short by a lost signal leaves the settings as they were
// before it: the summary shows the user's brightness and contrast, and the
// board's address only when an earlier calibration found the board.
TEST(Errors, LostSignalDuringCalibrationKeepsTheSettings) {
    // Where the calibrations of these command lines lie, from runs that keep
    // the signal: each calibration is one card session, from its alignment's
    // first field to its end.
    const std::vector<std::string> once = {"/b50", "/k100", "/c", "PIC.PCX"};
    // Here the first /c finds the board, /b50 and /k100 then replace the values it set, and the
    // second /c is the one that gets interrupted.
    const std::vector<std::string> twice = {"/c", "/b50", "/k100", "/c", "PIC.PCX"};
    // The return type is deduced as a value, so the sessions are copied out before the machine is
    // destroyed.
    auto sessions = [](const std::vector<std::string>& args) {
        ScratchDir dir;
        sim::Machine m(lumitest::config_in(dir));
        sim::run_driver(m, args);
        return m.card()->sessions();
    };
    std::vector<sim::CardSession> one = sessions(once), two = sessions(twice);
    // One calibration and one capture make two sessions, two calibrations and one capture make
    // three. Stopping here keeps the indexing below within bounds.
    ASSERT_GE(one.size(), 2u);
    ASSERT_GE(two.size(), 3u);
    // The first field after the first calibration's session. Ten fields later the second
    // calibration has begun but its own session has not, so the loss falls in its detection.
    const int64_t first_end = (int64_t)(two[0].wake_field + two[0].fields);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int64_t loss;  // field of the run at which the camera goes dark
        bool address;
    };
    // The loss fields are offsets from measured session starts, 30 for the alignment and 250 for
    // the loop, so they follow if the sessions move to other fields.
    const Case cases[] = {
        {"in the alignment", once, (int64_t)one[0].wake_field + 30, false},
        {"in the calibration loop", once, (int64_t)one[0].wake_field + 250, false},
        {"in a second detection", twice, first_end + 10, true},
        {"in a second calibration loop", twice, (int64_t)two[1].wake_field + 250, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        sim::MachineConfig config = lumitest::config_in(dir);
        config.signal_loss_after = c.loss;
        sim::Machine m(config);
        sim::RunResult r = sim::run_driver(m, c.args);
        EXPECT_NE(r.console.find("\nBrightness = 50,  Contrast = 100\n"), std::string::npos) << c.name << r.console;
        // Comparing the search result with the flag checks both directions: the address must be
        // missing where no calibration succeeded.
        EXPECT_EQ(r.console.find("Lumigrab Board Address = 544 (220 hex)") != std::string::npos, c.address)
            << c.name << r.console;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_TRUE(m.interrupts_enabled()) << c.name;
    }
}

TEST(Errors, FullDiskKeepsTheOldPicture) {
    for (bool existing : {false, true}) {
        // No room at all, less than the 128-byte PCX header, and enough for the header but not for
        // the whole picture, so the write fails at different points.
        for (int64_t room : {0, 100, 5000}) {
            ScratchDir dir;
            if (existing) lumitest::write_file(dir.file("PIC.PCX"), "old picture");
            sim::MachineConfig c = lumitest::config_in(dir);
            c.disk_free = room;
            sim::Machine m(c);
            sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
            EXPECT_TRUE(ends_with(r.console, "Can not create PIC.PCX\n")) << r.console;
            EXPECT_EQ(r.exit_status, 1);
            // The partly written file must be gone in both cases, since what it holds is no usable
            // picture.
            EXPECT_EQ(dir.entries(), existing ? std::vector<std::string>{"PIC.PCX"} : std::vector<std::string>{}) << room;
            if (existing) {
                EXPECT_EQ(lumitest::read_file(dir.file("PIC.PCX")), "old picture");
            }
            EXPECT_EQ(m.video().bios_mode(), 3);
        }
    }
}

TEST(Errors, FileThatCannotBeCreated) {
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_driver(m, {"NOSUCHDIR/PIC.PCX"});
    EXPECT_TRUE(ends_with(r.console, "Can not create NOSUCHDIR/PIC.PCX\n")) << r.console;
    EXPECT_EQ(r.exit_status, 1);
}

TEST(Errors, TooLittleMemoryForTheLineBuffers) {
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), "old picture");
    sim::MachineConfig c = lumitest::config_in(dir);
    // A limit low enough for the line buffer allocation to fail. The old picture must survive, so
    // it may not be touched before the buffers are there.
    c.heap_limit = 600;
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
    EXPECT_TRUE(ends_with(r.console, "Can not allocate enough memory to hold line buffer\n")) << r.console;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.video().bios_mode(), 3);
    EXPECT_EQ(lumitest::read_file(dir.file("PIC.PCX")), "old picture");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"PIC.PCX"});
}

TEST(Errors, NoBoardEndsWithTheMessage) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.board_port.reset();
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
    EXPECT_TRUE(ends_with(r.console, NO_SIGNAL));
    EXPECT_EQ(r.exit_status, 1);
    // With no board there is nothing to save, so even a temporary file would be a mistake.
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(m.video().bios_mode(), 3);
}

}  // namespace
