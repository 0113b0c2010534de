// Bad conditions end with a clear message and lose nothing: no board, a
// lost signal, a full disk, too little memory.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Errors, LostSignalEndsTheCaptureWithoutAFile) {
    for (int64_t after : {20, 60, 300, 700}) {  // during detection, alignment, capture
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.signal_loss_after = after;
        sim::Machine m(c);
        sim::RunResult r = m.run({"PIC.PCX"});
        EXPECT_TRUE(ends_with(r.console, NO_SIGNAL)) << after << r.console;
        EXPECT_EQ(r.exit_status, 1) << after;
        EXPECT_TRUE(dir.entries().empty()) << after;
        EXPECT_TRUE(m.interrupts_enabled()) << after;
        EXPECT_EQ(m.video().bios_mode(), 3) << after;
        EXPECT_LT(r.duration, 15 * sim::PS_PER_S) << after;
        for (const sim::CardSession& s : m.card()->sessions()) EXPECT_TRUE(s.closed) << after;
    }
}

TEST(Errors, LostSignalDuringCalibrationIsReported) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.signal_loss_after = 200;
    sim::Machine m(c);
    sim::RunResult r = m.run({"/c", "PIC.PCX"});
    EXPECT_EQ(r.console.rfind(std::string("\n\nCalibrating ... ") + NO_SIGNAL + "Lumigrab", 0), 0u) << r.console;
    EXPECT_EQ(r.exit_status, 1);
}

TEST(Errors, FullDiskKeepsTheOldPicture) {
    for (bool existing : {false, true}) {
        for (int64_t room : {0, 100, 5000}) {
            ScratchDir dir;
            if (existing) lumitest::write_file(dir.file("PIC.PCX"), "old picture");
            sim::MachineConfig c = lumitest::config_in(dir);
            c.disk_free = room;
            sim::Machine m(c);
            sim::RunResult r = m.run({"PIC.PCX"});
            EXPECT_TRUE(ends_with(r.console, "Can not create PIC.PCX\n")) << r.console;
            EXPECT_EQ(r.exit_status, 1);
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
    sim::RunResult r = m.run({"NOSUCHDIR/PIC.PCX"});
    EXPECT_TRUE(ends_with(r.console, "Can not create NOSUCHDIR/PIC.PCX\n")) << r.console;
    EXPECT_EQ(r.exit_status, 1);
}

TEST(Errors, TooLittleMemoryForTheLineBuffers) {
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), "old picture");
    sim::MachineConfig c = lumitest::config_in(dir);
    c.heap_limit = 600;
    sim::Machine m(c);
    sim::RunResult r = m.run({"PIC.PCX"});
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
    sim::RunResult r = m.run({"PIC.PCX"});
    EXPECT_TRUE(ends_with(r.console, NO_SIGNAL));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(m.video().bios_mode(), 3);
}

}  // namespace
