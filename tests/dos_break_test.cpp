// DOS's own interruptions on the simulated PC: Ctrl-C, Ctrl-Break and the
// critical errors of a faulty drive, first in small hand-made programs (how
// the simulated DOS raises them and returns from the handlers), then in
// LUMIGRAB.COM, which must end every such run cleanly: text mode, the card
// released, no temporary file, the old picture intact, DOS's vectors back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

std::string program_path() { return lumitest::dos_program_path(); }


struct BreakCase {
    const char* name;
    std::vector<uint8_t> code;
    std::string keys;
    sim::DriveFault fault;
    int exit_status;
    std::string console;
    std::string late_keys = "";  // typed during the first INT 21h AH=25h
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class DosInterrupts : public ::testing::TestWithParam<BreakCase> {};

TEST_P(DosInterrupts, RaisedAsDosDoes) {
    REQUIRE_EMULATOR();
    const BreakCase& t = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(t.code.begin(), t.code.end()));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.key_source = sim::KeySource::script;
    c.keys = t.keys;
    c.drive_fault = t.fault;
    c.testing.late_keys = t.late_keys;
    c.testing.late_keys_function = 0x25;
    c.testing.late_keys_at_call = 1;
    c.time_limit = 10 * sim::PS_PER_S;
    sim::Machine m(c);
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, t.exit_status);
    EXPECT_EQ(r.console, t.console);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"T.COM"});
}

// Writes "T" to handle 1 and exits with 7; `handler` is set as the INT 23h
// handler at 011Ah first when not empty.
std::vector<uint8_t> write_t(const std::vector<uint8_t>& handler) {
    std::vector<uint8_t> code;
    if (!handler.empty()) code = {0xB8, 0x23, 0x25, 0xBA, 0x1A, 0x01, 0xCD, 0x21};  // AX=2523h, DX=handler, INT 21h
    else code = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    uint8_t text = (uint8_t)(0x1A + handler.size());
    std::vector<uint8_t> body = {0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x01, 0x00, 0xBA, text, 0x01,  // write 1 byte
                                 0xCD, 0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21};                         // exit 7
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(), handler.begin(), handler.end());
    code.push_back('T');
    return code;
}

const std::string WRITE_PROTECT = "\r\nWrite protect error writing drive C\r\nAbort, Retry, Fail?";

INSTANTIATE_TEST_SUITE_P(
    Programs, DosInterrupts,
    ::testing::Values(
        BreakCase{"NoCtrlCGoesOn", write_t({}), "x", sim::DriveFault::none, 7, "T"},
        // DOS's own INT 23h handler ends the program.
        BreakCase{"CtrlCDefaultEndsTheProgram", write_t({}), "\x03", sim::DriveFault::none, 0, "^C\r\n"},
        // A handler that prints H (INT 21h AH=02h) and exits with 5.
        BreakCase{"CtrlCHandler", write_t({0xB4, 0x02, 0xB2, 0x48, 0xCD, 0x21, 0xB8, 0x05, 0x4C, 0xCD, 0x21}),
                  "\x03", sim::DriveFault::none, 5, "^C\r\nH"},
        // IRET: the call runs on; RETF with the carry set: DOS ends the program.
        BreakCase{"CtrlCHandlerIretGoesOn", write_t({0xCF}), "\x03", sim::DriveFault::none, 7, "^C\r\nT"},
        BreakCase{"CtrlCHandlerRetfWithCarryEnds", write_t({0xF9, 0xCB}), "\x03", sim::DriveFault::none, 0, "^C\r\n"},
        // Sets an INT 1Bh handler that stores 'B', reads a key (INT 16h AH=00h),
        // prints the stored byte and exits with AL | AH of the key: Ctrl-Break is
        // the word 0000h, raised as INT 1Bh before the read.
        BreakCase{"CtrlBreakHandler",
                  {0xB8, 0x1B, 0x25, 0xBA, 0x1E, 0x01, 0xCD, 0x21, 0xB4, 0x00, 0xCD, 0x16, 0x89, 0xC6, 0xB4,
                   0x02, 0x8A, 0x16, 0x25, 0x01, 0xCD, 0x21, 0x89, 0xF0, 0x08, 0xE0, 0xB4, 0x4C, 0xCD, 0x21,
                   0x2E, 0xC6, 0x06, 0x25, 0x01, 0x42, 0xCF, 0x2D},
                  "", sim::DriveFault::none, 0, "B", std::string("\0\0", 2)},
        // DOS's INT 1Bh handler notes the break; the next console call raises INT 23h.
        BreakCase{"CtrlBreakDefaultBecomesCtrlC",
                  {0xB4, 0x01, 0xCD, 0x16, 0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x01, 0x00, 0xBA, 0x16, 0x01, 0xCD,
                   0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21, 0x54},
                  std::string("\0\0", 2), sim::DriveFault::none, 0, "^C\r\n"},
        // Creates "A" on a write-protected drive and exits.  DOS's default
        // critical-error handler: its message, then Abort.
        BreakCase{"CriticalErrorDefaultAborts",
                  {0xB8, 0x00, 0x3C, 0x31, 0xC9, 0xBA, 0x0F, 0x01, 0xCD, 0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21, 0x41, 0x00},
                  "", sim::DriveFault::write_protect, 0, WRITE_PROTECT},
        // An INT 24h handler that answers Retry, then Fail: the create runs
        // twice and returns error 53h with the carry set.  The program prints
        // AL and the handler's count and exits with the carry.
        BreakCase{"CriticalErrorRetryThenFail",
                  {0xB8, 0x24, 0x25, 0xBA, 0x2A, 0x01, 0xCD, 0x21, 0xB8, 0x00, 0x3C, 0x31, 0xC9, 0xBA, 0x3D, 0x01,
                   0xCD, 0x21, 0x0F, 0x92, 0xC3, 0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0x8A, 0x16, 0x3C, 0x01, 0x80,
                   0xC2, 0x30, 0xCD, 0x21, 0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21, 0x2E, 0xFE, 0x06, 0x3C, 0x01, 0xB0,
                   0x01, 0x2E, 0x80, 0x3E, 0x3C, 0x01, 0x02, 0x72, 0x02, 0xB0, 0x03, 0xCF, 0x00, 0x41, 0x00},
                  "", sim::DriveFault::not_ready, 1, "S2"}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

// LUMIGRAB.COM interrupted, or meeting a faulty drive, with an old picture
// in place.  The keys: Enter at the summary screen, then `late` typed during
// the `at`th DOS call of function `function`.  In the save: 43h looks at the
// old picture, 5Bh creates the temporary file, 56h renames: the third puts
// the old picture aside, the fourth the new one in place, then 41h deletes
// the old one.
struct AbandonCase {
    const char* name;
    std::string keys;
    std::string late;
    uint8_t function;
    int at;
    sim::DriveFault fault;
    std::string console_end;
    bool new_picture;  // the save was complete when the run was abandoned
    bool card_found;
};

void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }


class DosAbandon : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(DosAbandon, EndsCleanly) {
    REQUIRE_EMULATOR();
    if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "LUMIGRAB.COM was not built";
    const AbandonCase& t = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), "old picture");
    sim::MachineConfig c = lumitest::config_in(dir);
    c.key_source = sim::KeySource::script;
    c.keys = t.keys;
    c.testing.late_keys = t.late;
    c.testing.late_keys_function = t.function;
    c.testing.late_keys_at_call = t.at;
    c.drive_fault = t.fault;
    sim::Machine m(c);
    m.watch_port_writes(0x221);
    sim::RunResult r = sim::run_dos_program(m, program_path(), {"PIC.PCX"});
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.console.size() >= t.console_end.size() &&
                r.console.compare(r.console.size() - t.console_end.size(), std::string::npos, t.console_end) == 0)
        << r.console;
    EXPECT_EQ(m.video().bios_mode(), 3);
    EXPECT_TRUE(m.interrupts_enabled());
    ASSERT_EQ(dir.entries(), std::vector<std::string>{"PIC.PCX"}) << "a file left behind or lost";
    std::string picture = lumitest::read_file(dir.file("PIC.PCX"));
    if (t.new_picture) EXPECT_GT(picture.size(), 1000u);
    else EXPECT_EQ(picture, "old picture");
    if (t.card_found) {
        ASSERT_FALSE(m.port_writes().empty());
        EXPECT_EQ(m.port_writes().back().value, 0) << "the card's select port was left set";
    } else {
        EXPECT_TRUE(m.port_writes().empty());
    }
    for (uint8_t n : {0x1B, 0x23, 0x24})
        EXPECT_EQ(sim::dos_vector_after_run(n), sim::dos_initial_vector(n)) << "vector " << (int)n << " not restored";
}

const std::string CTRL_C = "^C\r\n";
const std::string CANNOT = "Can not create PIC.PCX\r\n";
const std::string BREAK = std::string("\0\0", 2);
const sim::DriveFault NONE = sim::DriveFault::none;

INSTANTIATE_TEST_SUITE_P(
    Runs, DosAbandon,
    ::testing::Values(
        AbandonCase{"CtrlCAtTheSummary", "\x03", "", 0, 0, NONE, CTRL_C, false, false},
        // Typed during the summary's first line: the next console call meets it.
        AbandonCase{"CtrlBreakAtTheSummary", "", BREAK, 0x40, 1, NONE, "", false, false},
        AbandonCase{"CtrlCTypedAheadStopsTheSave", "\r\x03", "", 0, 0, NONE, "", false, true},
        // A break during the save's file steps waits for them: the run
        // then ends with the new picture in place.
        AbandonCase{"CtrlCWhileWriting", "\r", "\x03", 0x5B, 1, NONE, "", true, true},
        AbandonCase{"CtrlBreakWhileWriting", "\r", BREAK, 0x5B, 1, NONE, "", true, true},
        AbandonCase{"CtrlCWithTheOldPictureAside", "\r", "\x03", 0x56, 3, NONE, "", true, true},
        AbandonCase{"CtrlBreakWithTheOldPictureAside", "\r", BREAK, 0x56, 3, NONE, "", true, true},
        AbandonCase{"CtrlCOnceTheNewPictureIsInPlace", "\r", "\x03", 0x56, 4, NONE, "", true, true},
        AbandonCase{"WriteProtectedDrive", "\r", "", 0, 0, sim::DriveFault::write_protect, CANNOT, false, true},
        AbandonCase{"DriveNotReady", "\r", "", 0, 0, sim::DriveFault::not_ready, CANNOT, false, true}),
    [](const ::testing::TestParamInfo<AbandonCase>& i) { return std::string(i.param.name); });

}  // namespace
