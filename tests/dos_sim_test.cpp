// LUMIGRAB.COM itself on the simulated PC, in the emulated 386, against the
// native build on the same machine: the same pictures, console text and
// exit status; and the emulated processor's own rules (the PSP, interrupts
// and the tick, faults, the time limit) on small hand-made programs.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/modes.h"
#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"
#include "tests/pictures.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

using lumitest::dos_program_path;
using lumitest::dos_text;

std::string program_path() { return dos_program_path(); }

struct Outcome {
    sim::RunResult result;
    std::string file;               // the PCX file, if one was written
    std::vector<uint8_t> screen;    // colour indexes of the last graphics picture
    std::vector<std::string> files;  // what is in the folder afterwards
    uint64_t faults = 0;
    int64_t first_column = -1;      // sweep column of the capture's first field
    char wake_parity = '?';
    double worst_ack_to_poll_lines = 0;
};

Outcome run(sim::MachineConfig config, const std::vector<std::string>& args, bool dos, const std::string& folder) {
    std::filesystem::create_directories(folder);
    config.directory = folder;
    sim::Machine m(config);
    Outcome o;
    o.result = dos ? sim::run_dos_program(m, program_path(), args) : sim::run_driver(m, args);
    if (!args.empty()) o.file = lumitest::read_file(folder + "/" + args.back());
    o.screen = m.video().last_graphics_screen().index;
    for (const auto& e : std::filesystem::directory_iterator(folder)) o.files.push_back(e.path().filename().string());
    if (m.card()) {
        o.faults = m.card()->fault_count();
        for (const sim::CardSession& s : m.card()->sessions()) {
            if (s.closed && s.fields >= 640) {
                o.first_column = s.last_sweep_column - 639;
                o.wake_parity = s.wake_parity;
                o.worst_ack_to_poll_lines = (double)s.worst_ack_to_poll / sim::NTSC_TIMING.line;
            }
        }
    }
    return o;
}

// The DOS run, and the native run on the same machine whose capture begins
// on the same sweep column in a field of the same parity at its wake.  The
// two programs take different times to reach the capture, so the native run
// is started with the camera's signal ahead by a quarter field at a time
// until its start matches (the native build is fast to run).
struct Pair {
    Outcome dos, native;
};

Pair run_aligned(const sim::MachineConfig& config, const std::vector<std::string>& args, const ScratchDir& dir) {
    Pair p;
    p.dos = run(config, args, true, dir.file("dos"));
    for (int quarter = 0; quarter < 8; ++quarter) {
        sim::MachineConfig c = config;
        c.signal_offset = config.signal_offset + (sim::picos)quarter * sim::NTSC_TIMING.field / 4;
        std::filesystem::remove_all(dir.file("native"));
        p.native = run(c, args, false, dir.file("native"));
        if (p.native.first_column == p.dos.first_column && p.native.wake_parity == p.dos.wake_parity) break;
    }
    return p;
}

// The test card where the alignment looks (frame columns 540 to 639 and 0
// to 197 wrap around before capture column 0), noise elsewhere.
sim::Scene noise_scene() { return lumitest::noise_scene(4711, 200); }

// A mode on a processor: the DOS program's timing of the card differs from
// one processor to the other, and on the 386SX-16 the field starts of some
// modes fall close to a sample window, where a change of the program's code
// alone has moved columns by a line.
struct CaptureCase {
    int mode;
    const char* cpu;
};

// The modes of the mode table on a processor: every mode /m offers, or
// only those whose picture the driver saves.
std::vector<CaptureCase> table_modes(const char* cpu, bool saved_only) {
    std::vector<CaptureCase> cases;
    for (const mode_row& row : mode_table)
        if (row.capture != capture_routine::none && (!saved_only || (row.flags & MODE_SAVED)))
            cases.push_back({row.option, cpu});
    return cases;
}

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << "mode " << c.mode << " on " << c.cpu; }

class DosCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(DosCapture, SameFileAsTheNativeBuild) {
    REQUIRE_PROGRAM();
    int mode = GetParam().mode;
    ScratchDir dir;
    sim::MachineConfig c;
    c.cpu = *sim::find_cpu_profile(GetParam().cpu);
    c.scene = noise_scene();
    c.adapter = sim::adapter_for_mode(mode);
    Pair p = run_aligned(c, {"/m" + std::to_string(mode), "PIC.PCX"}, dir);

    ASSERT_EQ(p.dos.result.failure, "");
    bool svga = (find_mode((int16_t)mode)->flags & MODE_SAVED) == 0;
    EXPECT_EQ(p.dos.result.exit_status, svga ? 1 : 0);  // no PCX file of the Super VGA modes
    EXPECT_EQ(p.dos.result.exit_status, p.native.result.exit_status);
    EXPECT_EQ(p.dos.faults, 0u) << "protocol faults of LUMIGRAB.COM in mode " << mode;
    ASSERT_NE(p.dos.first_column, -1);
    ASSERT_EQ(p.dos.first_column, p.native.first_column) << "no start of the native run matched";
    EXPECT_EQ(p.dos.result.console, dos_text(p.native.result.console));
    if (!svga) {
        EXPECT_GT(p.native.file.size(), 128u);
        EXPECT_TRUE(p.dos.file == p.native.file) << "the PCX files differ (" << p.dos.file.size() << " and "
                                                 << p.native.file.size() << " bytes)";
    } else {
        EXPECT_TRUE(p.dos.files.empty());
    }
    ASSERT_EQ(p.dos.screen.size(), p.native.screen.size());
    size_t differing = 0;
    for (size_t i = 0; i < p.dos.screen.size(); ++i) differing += p.dos.screen[i] != p.native.screen[i];
    EXPECT_EQ(differing, 0u) << "pixels differ on the screen";
    std::set<uint8_t> colours(p.native.screen.begin(), p.native.screen.end());
    EXPECT_GE(colours.size(), 2u) << "the picture compared is blank";
}

INSTANTIATE_TEST_SUITE_P(EveryMode, DosCapture, ::testing::ValuesIn(table_modes("386dx33", false)),
                         [](const ::testing::TestParamInfo<CaptureCase>& i) { return "Mode" + std::to_string(i.param.mode); });

INSTANTIATE_TEST_SUITE_P(On386sx, DosCapture, ::testing::ValuesIn(table_modes("386sx16", true)),
                         [](const ::testing::TestParamInfo<CaptureCase>& i) { return "Mode" + std::to_string(i.param.mode); });

// The default capture of the test card, byte for byte.
TEST(DosSim, TestCardCaptureMatchesNative) {
    REQUIRE_PROGRAM();
    ScratchDir dir;
    Pair p = run_aligned(sim::MachineConfig(), {"PIC.PCX"}, dir);
    ASSERT_EQ(p.dos.result.exit_status, 0) << p.dos.result.failure;
    EXPECT_EQ(p.dos.faults, 0u);
    EXPECT_EQ(p.dos.first_column, p.native.first_column);
    EXPECT_TRUE(p.dos.file == p.native.file) << "the PCX files of the test card differ";
}

// The console text, exit status and files of the paths that end without a
// picture or after an invalid value, and the summary screen before them.
struct EndingCase {
    const char* name;
    std::vector<std::string> args;
    int board = 1;              // 0: no card
    int64_t signal_loss_after = -1;
    int64_t disk_free = -1;
    bool old_picture = false;   // PIC.PCX exists before the run
    const char* shows = "";     // a text both consoles show (as the driver prints it)
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class DosEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(DosEnding, SameConsoleAndExitAsNative) {
    REQUIRE_PROGRAM();
    const EndingCase& e = GetParam();
    ScratchDir dir;
    sim::MachineConfig c;
    c.scene = noise_scene();
    if (!e.board) c.board_port.reset();
    c.signal_loss_after = e.signal_loss_after;
    c.disk_free = e.disk_free;
    Outcome o[2];
    for (int dos = 0; dos < 2; ++dos) {
        std::string folder = dir.file(dos ? "dos" : "native");
        std::filesystem::create_directories(folder);
        if (e.old_picture) lumitest::write_file(folder + "/PIC.PCX", "old picture");
        o[dos] = run(c, e.args, dos, folder);
    }
    const Outcome& native = o[0];
    const Outcome& dos = o[1];
    EXPECT_EQ(dos.result.failure, "");
    EXPECT_EQ(dos.result.exit_status, native.result.exit_status);
    EXPECT_EQ(dos.result.console, dos_text(native.result.console));
    EXPECT_EQ(dos.files, native.files);
    EXPECT_EQ(dos.file, native.file);
    EXPECT_EQ(dos.faults, 0u);
    EXPECT_NE(native.result.console.find(e.shows), std::string::npos) << native.result.console;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DosEnding,
    ::testing::Values(EndingCase{"Usage", {}}, EndingCase{"UsageForABadOption", {"/x5"}},
                      EndingCase{"NoBoard", {"PIC.PCX"}, 0},
                      EndingCase{"SignalLostInDetection", {"PIC.PCX"}, 1, 20},
                      EndingCase{"SignalLostInCapture", {"/m4", "PIC.PCX"}, 1, 300},
                      EndingCase{"SignalLostInCalibration", {"/b50", "/k100", "/c", "PIC.PCX"}, 1, 300, -1, false,
                                 "\nBrightness = 50,  Contrast = 100\nHorizontal"},
                      EndingCase{"FullDiskKeepsTheOldPicture", {"/m4", "PIC.PCX"}, 1, -1, 5000, true},
                      EndingCase{"InvalidValueThenCapture", {"/b999", "/m6", "PIC.PCX"}},
                      // Names DOS refuses: a second dot, a character it takes in no name.
                      EndingCase{"TwoDots", {"/m4", "A.B.C"}, 1, -1, -1, false, "Can not create A.B.C"},
                      EndingCase{"RefusedCharacter", {"/m4", "A+B.PCX"}, 1, -1, -1, false, "Can not create A+B.PCX"}),
    [](const ::testing::TestParamInfo<EndingCase>& i) { return std::string(i.param.name); });

// Small programs for the emulated processor itself.
struct Machine16Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<std::string> args;
    sim::picos time_limit = 60 * sim::PS_PER_S;
    int exit_status;
    std::string console;
    std::string failure;  // a part of the failure message, or empty
};

void PrintTo(const Machine16Case& c, std::ostream* os) { *os << c.name; }

class DosProcessor : public ::testing::TestWithParam<Machine16Case> {};

TEST_P(DosProcessor, Runs) {
    REQUIRE_EMULATOR();
    const Machine16Case& t = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(t.code.begin(), t.code.end()));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.time_limit = t.time_limit;
    sim::Machine m(c);
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), t.args);
    EXPECT_EQ(r.exit_status, t.exit_status) << r.failure;
    EXPECT_EQ(r.console, t.console);
    if (t.failure.empty()) EXPECT_EQ(r.failure, "");
    else EXPECT_NE(r.failure.find(t.failure), std::string::npos) << r.failure;
    // The programs here that meet the time limit are endless loops, which
    // the runner must recognise (and reach the limit at once); no other
    // program may be taken for one.
    if (t.failure == "virtual-time limit") {
        EXPECT_GT(sim::dos_instructions_skipped(), 0u);
        EXPECT_GT(r.duration, t.time_limit);
    } else {
        EXPECT_EQ(sim::dos_instructions_skipped(), 0u) << "an endless loop was seen where there is none";
    }
}

// `count` DS prefixes before `instruction`; with `overflow`, after DX:AX =
// 80000000h and BX = FFFFh (IDIV BX overflows).
std::vector<uint8_t> prefixed(size_t count, const std::vector<uint8_t>& instruction, bool overflow = false) {
    std::vector<uint8_t> code;
    if (overflow) code = {0xBA, 0x00, 0x80, 0x31, 0xC0, 0xBB, 0xFF, 0xFF};
    code.insert(code.end(), count, 0x3E);
    code.insert(code.end(), instruction.begin(), instruction.end());
    return code;
}

// The program segment's offset 200h, reached from a .COM file's start.
std::vector<uint8_t> with_routine_at_200h(std::vector<uint8_t> code, const std::vector<uint8_t>& routine) {
    code.resize(0x100, 0x90);
    code.insert(code.end(), routine.begin(), routine.end());
    return code;
}

// Reads the tick into BL, runs 2M passes of DEC ECX / JNZ (0.6 s at
// 150 ns an instruction, 11 ticks) with the interrupt flag as `mask` sets
// it, reads the tick into BH, sets IF, reads it into CL, and prints BH - BL
// and CL - BL as bytes.
std::vector<uint8_t> tick_program(bool mask) {
    return {0xB8, 0x40, 0x00, 0x8E, 0xC0,                    // mov ax,40h / mov es,ax
            0x26, 0x8A, 0x1E, 0x6C, 0x00,                    // mov bl,es:[6Ch]
            (uint8_t)(mask ? 0xFA : 0x90),                   // cli or nop
            0x66, 0xB9, 0x00, 0x00, 0x20, 0x00,              // mov ecx,200000h
            0x66, 0x49, 0x75, 0xFC,                          // dec ecx / jnz
            0x26, 0x8A, 0x3E, 0x6C, 0x00,                    // mov bh,es:[6Ch]
            0xFB, 0x90,                                      // sti / nop
            0x26, 0x8A, 0x0E, 0x6C, 0x00,                    // mov cl,es:[6Ch]
            0x88, 0xFA, 0x28, 0xDA, 0xB4, 0x02, 0xCD, 0x21,  // dl = bh - bl, print
            0x88, 0xCA, 0x28, 0xDA, 0xCD, 0x21,              // dl = cl - bl, print
            0xB8, 0x00, 0x4C, 0xCD, 0x21};                   // exit 0
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosProcessor,
    ::testing::Values(
        // The command tail at 80h, printed through handle 1; RET reaches INT 20h at PSP:0.
        Machine16Case{"CommandTailAndReturnToThePsp",
                      {0xB4, 0x40, 0xBB, 0x01, 0x00, 0x8A, 0x0E, 0x80, 0x00, 0xB5, 0x00, 0xBA, 0x81, 0x00, 0xCD, 0x21, 0xC3},
                      {"/m19", "PIC.PCX"}, 60 * sim::PS_PER_S, 0, " /m19 PIC.PCX", ""},
        Machine16Case{"ExitCode", {0xB8, 0x07, 0x4C, 0xCD, 0x21}, {}, 60 * sim::PS_PER_S, 7, "", ""},
        // PUSHF shows bits 12-14 that POPF set, as a 386 does (an 80286 clears them).
        Machine16Case{"FlagsOfA386",
                      {0xB8, 0x00, 0x70, 0x50, 0x9D, 0x9C, 0x58, 0x88, 0xE2, 0xB4, 0x02, 0xCD, 0x21, 0xC3},
                      {}, 60 * sim::PS_PER_S, 0, "\x70", ""},
        Machine16Case{"TickStandsStillWhileMasked", tick_program(true), {}, 60 * sim::PS_PER_S, 0,
                      std::string("\x00\x01", 2), ""},
        Machine16Case{"TickRunsWhileUnmasked", tick_program(false), {}, 60 * sim::PS_PER_S, 0, "\x0B\x0B", ""},
        Machine16Case{"UnhandledInterrupt", {0xCD, 0x13}, {}, 60 * sim::PS_PER_S, -1, "", "unhandled interrupt INT 13h"},
        Machine16Case{"UnhandledDosCall", {0xB4, 0x30, 0xCD, 0x21}, {}, 60 * sim::PS_PER_S, -1, "",
                      "unhandled DOS call INT 21h AH=30h"},
        Machine16Case{"DivideError", {0x31, 0xC0, 0xF6, 0xF0}, {}, 60 * sim::PS_PER_S, -1, "", "divide error"},
        Machine16Case{"InvalidOpcode", {0x0F, 0xFF}, {}, 60 * sim::PS_PER_S, -1, "", "invalid opcode"},
        Machine16Case{"EndlessLoopMeetsTheTimeLimit", {0xEB, 0xFE}, {}, sim::PS_PER_S, -1, "",
                      "virtual-time limit"},
        // The default limit, reached at once: JMP $, and a LOOP of 65536
        // passes inside a JMP with interrupts masked.
        Machine16Case{"JumpToItselfMeetsTheDefaultLimit", {0xEB, 0xFE}, {}, 600 * sim::PS_PER_S, -1, "",
                      "virtual-time limit"},
        Machine16Case{"MaskedLoopMeetsTheDefaultLimit", {0xFA, 0xB9, 0x00, 0x00, 0xE2, 0xFE, 0xEB, 0xF9}, {},
                      600 * sim::PS_PER_S, -1, "", "virtual-time limit"},
        // The same registers on every pass, but RDTSC tells the passes apart:
        // the loop ends when bit 23 of the time stamp is set.
        Machine16Case{"TimeStampLoopEnds",
                      {0x0F, 0x31, 0x66, 0xA9, 0x00, 0x00, 0x80, 0x00, 0x66, 0xB8, 0x00, 0x00, 0x00, 0x00,
                       0x66, 0xBA, 0x00, 0x00, 0x00, 0x00, 0x74, 0xEA, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, "", ""},
        // Divide faults the host's own division would trap on.
        Machine16Case{"AamByZero", {0xD4, 0x00}, {}, 60 * sim::PS_PER_S, -1, "", "exception 00h (divide error) at 1000:0100"},
        Machine16Case{"Idiv16MostNegativeByMinusOne", {0xBA, 0x00, 0x80, 0x31, 0xC0, 0xBB, 0xFF, 0xFF, 0xF7, 0xFB}, {},
                      60 * sim::PS_PER_S, -1, "", "exception 00h (divide error) at 1000:0108"},
        Machine16Case{"Idiv32MostNegativeByMinusOne",
                      {0x66, 0xBA, 0x00, 0x00, 0x00, 0x80, 0x66, 0x31, 0xC0, 0x66, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xF7, 0xFB},
                      {}, 60 * sim::PS_PER_S, -1, "", "exception 00h (divide error) at 1000:010F"},
        // A divisor past its segment's limit (DS:10000h, then [EBP+disp32]
        // at SS:10000h) faults before the division: general protection,
        // stack fault.
        Machine16Case{"DivisorPastTheDataSegment",
                      {0xB8, 0x00, 0x20, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0xBA, 0x00, 0x80, 0x31,
                       0xC0, 0x67, 0xF7, 0x3D, 0x00, 0x00, 0x01, 0x00},
                      {}, 60 * sim::PS_PER_S, -1, "", "exception 0Dh (general protection)"},
        Machine16Case{"DivisorPastTheStackSegment",
                      {0x66, 0xBD, 0x00, 0x00, 0x01, 0x00, 0xBA, 0x00, 0x80, 0x31, 0xC0, 0x67, 0xF7, 0xBD, 0x00, 0x00, 0x00, 0x00},
                      {}, 60 * sim::PS_PER_S, -1, "", "exception 0Ch (stack fault)"},
        // An instruction longer than 15 bytes: 15 DS prefixes before a NOP,
        // and 14 before an IDIV BX that would fault (13 are allowed).
        Machine16Case{"FifteenPrefixes", prefixed(15, {0x90}), {}, 60 * sim::PS_PER_S, -1, "",
                      "exception 0Dh (general protection) at 1000:0100"},
        Machine16Case{"FifteenByteDivide", prefixed(13, {0xF7, 0xFB}, true), {}, 60 * sim::PS_PER_S, -1, "",
                      "exception 00h (divide error) at 1000:0108"},
        Machine16Case{"SixteenByteDivide", prefixed(14, {0xF7, 0xFB}, true), {}, 60 * sim::PS_PER_S, -1, "",
                      "exception 0Dh (general protection) at 1000:0108"},
        // REP string instructions with 32-bit addresses and ECX = FFFFFFFFh
        // fault where the first pass leaves the segment (17 passes down from
        // 10h; 65,536 up from 0); a REPE CMPSB that meets a difference first
        // ends there (11 passes: CL = F4h).
        Machine16Case{"RepStoreDownStopsBelowZero",
                      {0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xBF, 0x10, 0x00, 0x00, 0x00, 0xFD, 0x67, 0xF3, 0xAA, 0xCD, 0x20},
                      {}, 60 * sim::PS_PER_S, -1, "", "exception 0Dh (general protection) at 1000:010D"},
        Machine16Case{"RepCompareFaultsAtTheSegmentLimit",
                      {0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xB8, 0x00, 0x30, 0x8E, 0xC0, 0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x66,
                       0x31, 0xF6, 0x66, 0x31, 0xFF, 0x67, 0xF3, 0xA6, 0xCD, 0x20},
                      {}, 60 * sim::PS_PER_S, -1, "", "exception 0Dh (general protection) at 1000:0116"},
        Machine16Case{"RepCompareEndsAtADifference",
                      {0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xB8, 0x00, 0x30, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x0A, 0x00, 0x01, 0x66,
                       0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0x31, 0xF6, 0x66, 0x31, 0xFF, 0x67, 0xF3, 0xA6, 0x88, 0xCA, 0xB4,
                       0x02, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, "\xF4", ""},
        // The program's own INT 0 handler at 1000:0200 gets the fault, with
        // the IP of the AAM on the stack; it prints its low byte and exits 4.
        Machine16Case{"DivideFaultReachesTheProgramsHandler",
                      with_routine_at_200h({0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x00, 0x00, 0x00, 0x02, 0x26, 0xC7,
                                            0x06, 0x02, 0x00, 0x00, 0x10, 0xD4, 0x00},
                                           {0x58, 0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0xB8, 0x04, 0x4C, 0xCD, 0x21}),
                      {}, 60 * sim::PS_PER_S, 4, "\x12", ""},
        // Services on blocks at the top of memory: every byte wraps within
        // its segment and the 1 MB, and nothing reaches the host's memory.
        // INT 10h AX=1012h, 1017h, 1002h, 1009h with CX=FFFFh at FFFF:FFFF.
        Machine16Case{"PaletteBlocksAtTheTopOfMemory",
                      {0xB8, 0xFF, 0xFF, 0x8E, 0xC0, 0x89, 0xC2, 0x89, 0xC1, 0x31, 0xDB, 0xB8, 0x12, 0x10, 0xCD,
                       0x10, 0xB9, 0xFF, 0xFF, 0xB8, 0x17, 0x10, 0xCD, 0x10, 0xB8, 0x02, 0x10, 0xCD, 0x10, 0xB8,
                       0x09, 0x10, 0xCD, 0x10, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, "", ""},
        // AH=40h, 3 bytes from FFFF:FFFF: 0000:FFEFh ('A'), then FFFF0h and
        // FFFF1h, where nothing answers.
        Machine16Case{"WriteWrapsAtTheTopOfMemory",
                      {0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0xEF, 0xFF, 0x41, 0xB8, 0xFF, 0xFF, 0x8E, 0xD8, 0x89,
                       0xC2, 0xBB, 0x01, 0x00, 0xB9, 0x03, 0x00, 0xB4, 0x40, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, "A\xFF\xFF", ""},
        // AH=09h: a NUL is printed like any byte; the scan wraps from
        // 9000:FFFF to 9000:0000; with no '$' it stops after the segment.
        Machine16Case{"DollarStringWithANul",
                      {0xB8, 0x00, 0x20, 0x8E, 0xD8, 0x66, 0xC7, 0x06, 0x00, 0x00, 0x41, 0x00, 0x42, 0x24, 0x31, 0xD2,
                       0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, std::string("A\0B", 3), ""},
        Machine16Case{"DollarScanWrapsInItsSegment",
                      {0xB8, 0x00, 0x90, 0x8E, 0xC0, 0x8E, 0xD8, 0xBF, 0xF0, 0xFF, 0xB9, 0x10, 0x00, 0xB0, 0x78,
                       0xFC, 0xF3, 0xAA, 0xC7, 0x06, 0x00, 0x00, 0x79, 0x7A, 0xC6, 0x06, 0x02, 0x00, 0x24, 0xBA,
                       0xF0, 0xFF, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, std::string(16, 'x') + "yz", ""},
        Machine16Case{"DollarScanStopsAfterItsSegment",
                      {0xB8, 0x00, 0xF0, 0x8E, 0xD8, 0x31, 0xD2, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
                      {}, 60 * sim::PS_PER_S, 0, std::string(0x10000, '\xFF'), ""}),
    [](const ::testing::TestParamInfo<Machine16Case>& i) { return std::string(i.param.name); });

// DIV/IDIV through every addressing form, as the program's own MOV to the
// same operand stores its divisor there: a valid IDIV (100 / 7) must run
// and print its quotient, and one whose quotient cannot fit (the most
// negative dividend by -1, which the host's own division traps on for 16
// and 32 bits) must end in the divide error, in 8, 16 and 32 bits.
struct DivideForm {
    const char* name;
    std::vector<uint8_t> prefixes;  // segment override, address size
    std::vector<uint8_t> modrm;     // ModRM (reg field 0), SIB and displacement; empty: the divisor in CL/CX/ECX
};

void PrintTo(const DivideForm& f, std::ostream* os) { *os << f.name; }

class DosDivide : public ::testing::TestWithParam<DivideForm> {};

TEST_P(DosDivide, FaultsAndQuotients) {
    REQUIRE_EMULATOR();
    const DivideForm& f = GetParam();
    for (unsigned size : {1u, 2u, 4u}) {
        for (bool overflow : {false, true}) {
            SCOPED_TRACE(std::to_string(size * 8) + (overflow ? "-bit overflow" : "-bit quotient"));
            // DS=2000h ES=3000h FS=4000h GS=5000h; EBX=10h ESI=20h EDI=40h EBP=80h ECX=8.
            std::vector<uint8_t> code = {0xB8, 0x00, 0x20, 0x8E, 0xD8, 0xB8, 0x00, 0x30, 0x8E, 0xC0, 0xB8, 0x00, 0x40,
                                         0x8E, 0xE0, 0xB8, 0x00, 0x50, 0x8E, 0xE8, 0x66, 0xBB, 0x10, 0x00, 0x00, 0x00,
                                         0x66, 0xBE, 0x20, 0x00, 0x00, 0x00, 0x66, 0xBF, 0x40, 0x00, 0x00, 0x00, 0x66,
                                         0xBD, 0x80, 0x00, 0x00, 0x00, 0x66, 0xB9, 0x08, 0x00, 0x00, 0x00};
            auto append = [&](std::vector<uint8_t> bytes) { code.insert(code.end(), bytes.begin(), bytes.end()); };
            uint32_t divisor = overflow ? 0xFFFFFFFF : 7;
            std::vector<uint8_t> imm;
            for (unsigned i = 0; i < size; ++i) imm.push_back((uint8_t)(divisor >> (8 * i)));
            std::vector<uint8_t> wide;
            if (size == 4) wide.push_back(0x66);
            if (f.modrm.empty()) {  // MOV CL/CX/ECX, divisor
                append(wide);
                code.push_back(size == 1 ? 0xB1 : 0xB9);
            } else {  // MOV r/m, divisor
                append(f.prefixes);
                append(wide);
                code.push_back(size == 1 ? 0xC6 : 0xC7);
                append(f.modrm);
            }
            append(imm);
            // The dividend: 100, or AX=FF80h (-128), DX:AX=80000000h, EDX:EAX=8000000000000000h.
            if (size == 1) append(overflow ? std::vector<uint8_t>{0xB8, 0x80, 0xFF} : std::vector<uint8_t>{0xB8, 0x64, 0x00});
            if (size == 2)
                append(overflow ? std::vector<uint8_t>{0xBA, 0x00, 0x80, 0x31, 0xC0}
                                : std::vector<uint8_t>{0x31, 0xD2, 0xB8, 0x64, 0x00});
            if (size == 4)
                append(overflow ? std::vector<uint8_t>{0x66, 0xBA, 0x00, 0x00, 0x00, 0x80, 0x66, 0x31, 0xC0}
                                : std::vector<uint8_t>{0x66, 0x31, 0xD2, 0x66, 0xB8, 0x64, 0x00, 0x00, 0x00});
            // IDIV r/m: the same operand with reg field 7.
            if (f.modrm.empty()) {
                append(wide);
                append({(uint8_t)(size == 1 ? 0xF6 : 0xF7), 0xF9});
            } else {
                append(f.prefixes);
                append(wide);
                code.push_back(size == 1 ? 0xF6 : 0xF7);
                std::vector<uint8_t> m = f.modrm;
                m[0] |= 0x38;
                append(m);
            }
            append({0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21});  // print AL, exit 0

            ScratchDir dir;
            lumitest::write_file(dir.file("T.COM"), std::string(code.begin(), code.end()));
            sim::MachineConfig c = lumitest::config_in(dir);
            c.time_limit = 10 * sim::PS_PER_S;
            sim::Machine m(c);
            sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
            if (overflow) {
                EXPECT_EQ(r.exit_status, -1);
                EXPECT_NE(r.failure.find("exception 00h (divide error)"), std::string::npos) << r.failure;
            } else {
                EXPECT_EQ(r.failure, "");
                EXPECT_EQ(r.exit_status, 0);
                EXPECT_EQ(r.console, "\x0E");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryForm, DosDivide,
    ::testing::Values(DivideForm{"Register", {}, {}},
                      DivideForm{"BxSi", {}, {0x00}},
                      DivideForm{"BpDiDisp8", {}, {0x43, 0x10}},
                      DivideForm{"Disp16", {}, {0x06, 0x34, 0x12}},
                      DivideForm{"BpDisp16", {}, {0x86, 0x00, 0x04}},
                      DivideForm{"EsDi", {0x26}, {0x05}},
                      DivideForm{"FsSiDisp16", {0x64}, {0x84, 0x00, 0x02}},
                      DivideForm{"CsBx", {0x2E}, {0x07}},
                      DivideForm{"Ebx", {0x67}, {0x03}},
                      DivideForm{"EsiEcxTimes4Disp32", {0x67}, {0x84, 0x8E, 0x10, 0x00, 0x00, 0x00}},
                      DivideForm{"EbpDisp8", {0x67}, {0x45, 0x08}},
                      DivideForm{"Disp32", {0x67}, {0x05, 0x00, 0x03, 0x00, 0x00}},
                      DivideForm{"EcxTimes2Disp32", {0x67}, {0x04, 0x4D, 0x00, 0x04, 0x00, 0x00}},
                      DivideForm{"GsEspMinus16", {0x65, 0x67}, {0x44, 0x24, 0xF0}},
                      DivideForm{"SsEdiAfterAddressSize", {0x67, 0x36}, {0x07}}),
    [](const ::testing::TestParamInfo<DivideForm>& i) { return std::string(i.param.name); });

// REP STOSB of 55h with 32-bit addresses from ES:0 (2000:0000) and ECX =
// FFFFFFFFh faults after the segment's 65,536 bytes, at once, and stores
// nothing past them: the text screen at B8000h keeps its blanks.
TEST(DosSim, RepeatedStoreEndsAtItsSegmentLimit) {
    REQUIRE_EMULATOR();
    const uint8_t code[] = {0xB8, 0x00, 0x20, 0x8E, 0xC0, 0xB0, 0x55, 0x66, 0xB9, 0xFF, 0xFF,
                            0xFF, 0xFF, 0x66, 0x31, 0xFF, 0x67, 0xF3, 0xAA, 0xCD, 0x20};
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(std::begin(code), std::end(code)));
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    EXPECT_NE(r.failure.find("exception 0Dh (general protection) at 1000:0110"), std::string::npos) << r.failure;
    EXPECT_EQ(m.mem_peek(0xB8000), ' ');
}

// A file name read across the end of its segment: AH=3Ch with "AB" at
// 9000:FFFE and "C.TXT" at 9000:0000, then close and exit.
TEST(DosSim, NameWrapsInItsSegment) {
    REQUIRE_EMULATOR();
    const uint8_t code[] = {0xB8, 0x00, 0x90, 0x8E, 0xD8, 0xC7, 0x06, 0xFE, 0xFF, 0x41, 0x42, 0x66, 0xC7, 0x06, 0x00, 0x00,
                            0x43, 0x2E, 0x54, 0x58, 0xC7, 0x06, 0x04, 0x00, 0x54, 0x00, 0xBA, 0xFE, 0xFF, 0x31, 0xC9, 0xB4,
                            0x3C, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x3E, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(std::begin(code), std::end(code)));
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    EXPECT_EQ(r.exit_status, 0) << r.failure;
    EXPECT_TRUE(dir.exists("ABC.TXT"));
}

// What --dos takes: a regular file that fits a .COM file's 65,280 bytes.
TEST(DosSim, LoadsOnlyWhatACOMFileHolds) {
    REQUIRE_EMULATOR();
    std::string largest(sim::DOS_COM_MAX_BYTES, '\x90');
    largest.replace(0, 5, std::string("\xB8\x00\x4C\xCD\x21", 5));  // exit 0
    struct {
        const char* name;
        const char* content;  // nullptr: a folder
        std::string bytes;
        const char* failure;  // nullptr: the program runs
    } cases[] = {
        {"folder", nullptr, "", "is a folder"},
        {"empty", "", "", "is empty"},
        {"one byte too many", "", largest + "\x90", "too big for a .COM file"},
        {"the largest", "", largest, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.content) lumitest::write_file(dir.file("T.COM"), c.bytes);
        else std::filesystem::create_directory(dir.file("T.COM"));
        sim::Machine m(lumitest::config_in(dir));
        sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
        if (c.failure) {
            EXPECT_EQ(r.exit_status, -1);
            EXPECT_NE(r.failure.find(c.failure), std::string::npos) << r.failure;
        } else {
            EXPECT_EQ(r.exit_status, 0) << r.failure;
        }
    }
}

TEST(DosSim, MissingProgramFailsTheRun) {
    REQUIRE_EMULATOR();
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_dos_program(m, dir.file("NONE.COM"), {});
    EXPECT_EQ(r.exit_status, -1);
    EXPECT_NE(r.failure.find("cannot read"), std::string::npos) << r.failure;
}

// Console output takes the machine's time: each character what the BIOS
// teletype takes for it (an INT 10h call, its cell in video memory, the
// cursor's four CRTC port writes), however the program writes it: 2000
// characters, on every processor.
struct ConsoleWrite {
    const char* name;
    std::vector<uint8_t> code;
};

void PrintTo(const ConsoleWrite& w, std::ostream* os) { *os << w.name; }

class DosConsole : public ::testing::TestWithParam<std::tuple<ConsoleWrite, std::string>> {};

TEST_P(DosConsole, EachCharacterTakesTheTeletypesTime) {
    REQUIRE_EMULATOR();
    const auto& [write, cpu] = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(write.code.begin(), write.code.end()));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.cpu = *sim::find_cpu_profile(cpu);
    sim::Machine m(c);
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    ASSERT_EQ(r.exit_status, 0) << r.failure;
    EXPECT_EQ(r.console, std::string(2000, 'A'));
    EXPECT_GE(r.duration, 2000 * (c.cpu.bios_call + c.cpu.video + 4 * c.cpu.port));
}

// The programs fill 1000:1000h with 2000 "A"s (but AH=02h's) and exit.
INSTANTIATE_TEST_SUITE_P(
    EveryWayOnEveryProcessor, DosConsole,
    ::testing::Combine(
        ::testing::Values(
            ConsoleWrite{"WriteToHandle1",
                         {0xBF, 0x00, 0x10, 0xB9, 0xD0, 0x07, 0xB0, 0x41, 0xF3, 0xAA, 0xB4, 0x40, 0xBB, 0x01, 0x00,
                          0xB9, 0xD0, 0x07, 0xBA, 0x00, 0x10, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21}},
            ConsoleWrite{"DollarString",
                         {0xBF, 0x00, 0x10, 0xB9, 0xD0, 0x07, 0xB0, 0x41, 0xF3, 0xAA, 0xC6, 0x05, 0x24, 0xB4, 0x09,
                          0xBA, 0x00, 0x10, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21}},
            ConsoleWrite{"OneCharacterACall",
                         {0xB9, 0xD0, 0x07, 0xB4, 0x02, 0xB2, 0x41, 0xCD, 0x21, 0xE2, 0xF8, 0xB8, 0x00, 0x4C, 0xCD, 0x21}},
            ConsoleWrite{"WriteToCon",
                         {0xBF, 0x00, 0x10, 0xB9, 0xD0, 0x07, 0xB0, 0x41, 0xF3, 0xAA, 0xB4, 0x3C, 0x31, 0xC9, 0xBA,
                          0x24, 0x01, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x40, 0xB9, 0xD0, 0x07, 0xBA, 0x00, 0x10, 0xCD,
                          0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 'C', 'O', 'N', 0x00}}),
        ::testing::Values("386dx33", "386sx16", "486dx2-66", "pentium-133")),
    [](const auto& i) {
        std::string cpu = std::get<1>(i.param);
        std::replace(cpu.begin(), cpu.end(), '-', '_');
        return std::string(std::get<0>(i.param).name) + "_" + cpu;
    });

// Programs that write to the console for ever meet the time limit, within
// a few seconds of wall time, and the run keeps at most CONSOLE_KEPT bytes
// of what they wrote.
class DosConsoleFlood : public ::testing::TestWithParam<ConsoleWrite> {};

TEST_P(DosConsoleFlood, MeetsTheTimeLimitInBoundedMemory) {
    REQUIRE_EMULATOR();
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(GetParam().code.begin(), GetParam().code.end()));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.time_limit = 5 * sim::PS_PER_S;
    sim::Machine m(c);
    auto start = std::chrono::steady_clock::now();
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.failure.find("virtual-time limit"), std::string::npos) << r.failure;
    EXPECT_LT(wall, 10.0);
    EXPECT_LE(r.console.size(), sim::CONSOLE_KEPT);
    // No more characters than 5 s of the teletype, and the write under way.
    EXPECT_LE(r.console.size(), c.time_limit / (c.cpu.bios_call + c.cpu.video + 4 * c.cpu.port) + 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosConsoleFlood,
    ::testing::Values(
        // 65,535 bytes from DS:0000h to handle 1, again and again.
        ConsoleWrite{"WriteToHandle1", {0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0xFF, 0xFF, 0x31, 0xD2, 0xCD, 0x21, 0xEB, 0xF2}},
        // Found by fuzzing: AH=09h with no "$" in the segment, then AH=02h
        // and a jump back into the zeros below the program.
        ConsoleWrite{"FoundByFuzzing",
                     {0xB4, 0x09, 0xBA, 0x1F, 0x01, 0xCD, 0x21, 0xB4, 0x02, 0xB2, 0x06, 0xEB, 0xBB, 0x01,
                      0x00, 0xB9, 0x02, 0x00, 0xBA, 0x2E, 0x01, 0xCD, 0x21, 0xB0, 0x07, 0x4C, 0x2E, 0x2E}},
        ConsoleWrite{"OneCharacterACall", {0xB4, 0x02, 0xB2, 0x41, 0xCD, 0x21, 0xEB, 0xF8}},
        ConsoleWrite{"WriteToCon",
                     {0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x16, 0x01, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x40, 0xB9, 0xFF, 0xFF,
                      0x31, 0xD2, 0xCD, 0x21, 0xEB, 0xF5, 'c', 'o', 'n', 0x00}}),
    [](const ::testing::TestParamInfo<ConsoleWrite>& i) { return std::string(i.param.name); });

// Programs that write 64 KB at a time for ever to where the bytes are kept
// nowhere (NUL, PRN with nothing attached, a full drive) meet the time
// limit no slower than the PC would, and write nothing to the host.
class DosWriteFlood : public ::testing::TestWithParam<ConsoleWrite> {};

TEST_P(DosWriteFlood, MeetsTheTimeLimitFasterThanThePc) {
    REQUIRE_EMULATOR();
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("drive"));
    lumitest::write_file(dir.file("T.COM"), std::string(GetParam().code.begin(), GetParam().code.end()));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.directory = dir.file("drive");
    c.time_limit = 1 * sim::PS_PER_S;
    c.disk_free = 0;
    sim::Machine m(c);
    auto start = std::chrono::steady_clock::now();
    sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.failure.find("virtual-time limit"), std::string::npos) << r.failure;
    EXPECT_LT(wall, 1.0);
    EXPECT_EQ(r.console, "");
    for (const auto& e : std::filesystem::directory_iterator(dir.file("drive")))
        EXPECT_EQ(std::filesystem::file_size(e.path()), 0u) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosWriteFlood,
    ::testing::Values(
        // NUL opened for writing, then 65,535 bytes from DS:0000h to it, again and again.
        ConsoleWrite{"ToNul",
                     {0xB8, 0x01, 0x3D, 0xBA, 0x15, 0x01, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x40, 0xB9, 0xFF, 0xFF, 0x31,
                      0xD2, 0xCD, 0x21, 0xEB, 0xF5, 'N', 'U', 'L', 0x00}},
        // To DOS's handle 4, PRN.
        ConsoleWrite{"ToHandle4", {0xB4, 0x40, 0xBB, 0x04, 0x00, 0xB9, 0xFF, 0xFF, 0x31, 0xD2, 0xCD, 0x21, 0xEB, 0xF2}},
        // To a file created on a drive with no room left.
        ConsoleWrite{"ToAFullDrive",
                     {0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x16, 0x01, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x40, 0xB9, 0xFF, 0xFF,
                      0x31, 0xD2, 0xCD, 0x21, 0xEB, 0xF5, 'F', 0x00}}),
    [](const ::testing::TestParamInfo<ConsoleWrite>& i) { return std::string(i.param.name); });

// A write to one of DOS's handles for AUX and PRN takes a DOS call's time,
// as a write to the console or a file does: 1000 writes of a byte each.
TEST(DosSim, WritesToAuxAndPrnTakeTheCallsTime) {
    REQUIRE_EMULATOR();
    for (uint8_t handle : {3, 4}) {
        SCOPED_TRACE(handle);
        const uint8_t code[] = {0xB9, 0xE8, 0x03, 0x51, 0xB4, 0x40, 0xBB, handle, 0x00, 0xB9, 0x01, 0x00,
                                0x31, 0xD2, 0xCD, 0x21, 0x59, 0xE2, 0xF0, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
        ScratchDir dir;
        lumitest::write_file(dir.file("T.COM"), std::string(std::begin(code), std::end(code)));
        sim::MachineConfig c = lumitest::config_in(dir);
        sim::Machine m(c);
        sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
        ASSERT_EQ(r.exit_status, 0) << r.failure;
        EXPECT_GE(r.duration, 1000 * c.cpu.bios_call);
    }
}

// INT 21h AH=36h: drive C: as a FAT16 drive of 32 KB clusters (64 sectors
// of 512 bytes), 65,535 of them, the free ones counted from what the drive
// takes: --disk-free, or else the host folder's free space up to 2 GiB.
// The program asks for drive 0 (the current one), 3 (C:) and 4 (none) and
// writes AX BX CX DX of the first, AX BX of the second and AX of the third.
TEST(DosDrive, FreeSpaceIsTheDrivesCapacity) {
    REQUIRE_EMULATOR();
    const uint8_t code[] = {0xB4, 0x36, 0xB2, 0x00, 0xCD, 0x21, 0xA3, 0x00, 0x10, 0x89, 0x1E, 0x02, 0x10, 0x89, 0x0E,
                            0x04, 0x10, 0x89, 0x16, 0x06, 0x10, 0xB4, 0x36, 0xB2, 0x03, 0xCD, 0x21, 0xA3, 0x08, 0x10,
                            0x89, 0x1E, 0x0A, 0x10, 0xB4, 0x36, 0xB2, 0x04, 0xCD, 0x21, 0xA3, 0x0C, 0x10, 0xB4, 0x40,
                            0xBB, 0x01, 0x00, 0xB9, 0x0E, 0x00, 0xBA, 0x00, 0x10, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
    ScratchDir dir;
    lumitest::write_file(dir.file("T.COM"), std::string(std::begin(code), std::end(code)));
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    const uint64_t host_clusters = (uint64_t)fs.f_bavail * fs.f_frsize / 32768;
    struct {
        int64_t disk_free;
        uint16_t free_clusters;
    } cases[] = {
        {-1, (uint16_t)std::min<uint64_t>(host_clusters, 0xFFFF)},
        {0, 0},
        {32767, 0},
        {1000000, 30},
        {5000000000, 0xFFFF},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("--disk-free " + std::to_string(t.disk_free));
        sim::MachineConfig c = lumitest::config_in(dir);
        c.disk_free = t.disk_free;
        sim::Machine m(c);
        sim::RunResult r = sim::run_dos_program(m, dir.file("T.COM"), {});
        ASSERT_EQ(r.exit_status, 0) << r.failure;
        ASSERT_EQ(r.console.size(), 14u);
        auto word = [&](size_t i) { return (uint16_t)((uint8_t)r.console[2 * i] | (uint8_t)r.console[2 * i + 1] << 8); };
        EXPECT_EQ(word(0), 64);
        EXPECT_EQ(word(1), t.free_clusters);
        EXPECT_EQ(word(2), 512);
        EXPECT_EQ(word(3), 0xFFFF);
        EXPECT_EQ(word(4), 64);
        EXPECT_EQ(word(5), t.free_clusters);
        EXPECT_EQ(word(6), 0xFFFF) << "drive D: exists";
    }
}

// What a write takes on a drive of 100 bytes: what fits (fewer bytes than
// asked is DOS's disk full); a file truncated or deleted gives its bytes
// back, and bytes written over a file's own take no room.
TEST(DosDrive, WritesStopAtTheDrivesCapacity) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.disk_free = 100;
    sim::Machine m(c);
    const std::string bytes(200, 'x');
    int16_t h = m.file_create("A");
    EXPECT_EQ(m.file_write(h, bytes.data(), 60), 60);
    EXPECT_EQ(m.file_write(h, bytes.data(), 60), 40);
    EXPECT_EQ(m.file_write(h, bytes.data(), 60), 0);
    EXPECT_EQ(m.file_close(h), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("A")), 100u);
    h = m.file_create("a");  // the same file, truncated
    EXPECT_EQ(m.file_write(h, bytes.data(), 150), 100);
    EXPECT_EQ(m.file_close(h), 0);
    h = m.file_open("A", 1);  // written over from its start
    EXPECT_EQ(m.file_write(h, bytes.data(), 150), 100);
    EXPECT_EQ(m.file_close(h), 0);
    EXPECT_EQ(m.file_delete("A"), 0);
    h = m.file_create("B");
    EXPECT_EQ(m.file_write(h, bytes.data(), 150), 100);
    EXPECT_EQ(m.file_close(h), 0);
    EXPECT_EQ(m.disk_free(), 0);
}

// No file grows past DOS's 4 GiB - 1, however much room the drive has (a
// sparse host file of 4 GiB - 2 bytes, written at its end).
TEST(DosDrive, NoFileGrowsPastFourGibibytes) {
    ScratchDir dir;
    const uint64_t most = (uint64_t(1) << 32) - 1;
    {
        std::ofstream(dir.file("BIG")).close();
        std::filesystem::resize_file(dir.file("BIG"), most - 1);
    }
    sim::MachineConfig c = lumitest::config_in(dir);
    c.disk_free = int64_t(1) << 40;
    sim::Machine m(c);
    int16_t h = m.file_open("BIG", 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(m.file_seek(h, 2, 0), (int64_t)(most - 1));
    EXPECT_EQ(m.file_write(h, "xyz", 3), 1);
    EXPECT_EQ(m.file_write(h, "xyz", 3), 0);
    EXPECT_EQ(m.file_close(h), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("BIG")), most);
}

}  // namespace
