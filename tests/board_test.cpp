// Detection, speed calibration, alignment and calibration on the simulated
// card.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "board/board.h"
#include "common/modes.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

TEST(DelayCounts, FromTheSpeedCount) {
    struct Case {
        uint32_t speed, long_count, short_count;
    };
    const Case cases[] = {
        {100, 15, 1}, {600, 93, 2}, {800, 125, 3},
        {50, 7, 1},           // below the short wait's offset: the floor of 1
        {20000, 3125, 97},    // past 13107, where 16-bit arithmetic would wrap
        {200000, 31250, 976},
    };
    for (const Case& c : cases) {
        board.speed_count = c.speed;
        compute_delay_counts();
        EXPECT_EQ(board.long_delay_count, c.long_count) << c.speed;
        EXPECT_EQ(board.short_delay_count, c.short_count) << c.speed;
    }
}

// The bound of the sync and ready waits, in polls: about a tenth of a
// second of them.  The poll count is what the speed measurement counts over
// three whole tick periods (3 x 65536 / 1193182 s = 164.8 ms); the counts
// below were measured on the simulated 386SX-16, 386DX-33, 486DX2-66 and
// Pentium-133 (1.25 to 1.02 us a poll).  The promise is 0.07 to 0.105 s.
TEST(WaitLimit, ATenthOfASecondOfPolls) {
    const double three_ticks = 3 * 65536 / 1193182.0;
    for (uint32_t polls : {131803u, 147086u, 157673u, 162342u}) {
        board.poll_count = polls;
        compute_wait_limit();
        double seconds = board.wait_limit * three_ticks / polls;
        EXPECT_GE(seconds, 0.07) << polls;
        EXPECT_LE(seconds, 0.105) << polls;
    }
    // The edges, by hand: a machine that counts few polls still waits 1000
    // of them (5/8 of 1599 is 999: the floor); a count past 16 bits keeps
    // all its digits (5/8 of 10,000,000 is 6,250,000).
    struct Case {
        uint32_t polls, limit;
    };
    for (const Case& c : {Case{0, 1000}, Case{1599, 1000}, Case{10000000, 6250000}}) {
        board.poll_count = c.polls;
        compute_wait_limit();
        EXPECT_EQ(board.wait_limit, c.limit) << c.polls;
    }
}

struct Found {
    bool found;  // the driver took the card into use
    std::string console;
};

// One capture: one detection.
Found detect_with(sim::MachineConfig c, sim::Machine** keep = nullptr) {
    auto* m = new sim::Machine(c);
    sim::RunResult r = sim::run_driver(*m, {"X"});
    Found f{m->card() && m->card()->engaged(), r.console};
    if (keep) *keep = m;
    else delete m;
    return f;
}

TEST(Detection, CandidatePortsInOrder) {
    ScratchDir dir;
    struct Case {
        uint16_t port;
        bool found;
        std::vector<std::pair<uint16_t, uint32_t>> empty_reads;  // probes made before (1000 reads each)
    };
    const Case cases[] = {
        {0x220, true, {{0x230, 0}}},
        {0x240, true, {{0x220, 1000}, {0x230, 1000}, {0x100, 0}}},
        {0x104, true, {{0x220, 1000}, {0x240, 1000}, {0x100, 1000}, {0x108, 0}}},
        {0x300, true, {{0x1EC, 1000}, {0x200, 1000}, {0x220, 2000}, {0x2FC, 1000}, {0x304, 0}}},
        {0x222, false, {{0x220, 2000}}}, {0x1F0, false, {}}, {0x0F0, false, {}}, {0x3B0, false, {{0x3AC, 1000}}},
    };
    for (const Case& c : cases) {
        sim::MachineConfig config = lumitest::config_in(dir);
        config.board_port = c.port;
        sim::Machine* m = nullptr;
        Found f = detect_with(config, &m);
        EXPECT_EQ(f.found, c.found) << std::hex << c.port;
        for (auto [port, reads] : c.empty_reads) EXPECT_EQ(m->empty_port_reads(port), reads) << std::hex << c.port << " " << port;
        EXPECT_TRUE(m->interrupts_enabled());
        delete m;
    }
}

TEST(Detection, NoBoardMakes171Probes) {
    ScratchDir dir;
    sim::MachineConfig config = lumitest::config_in(dir);
    config.board_port.reset();
    sim::Machine m(config);
    sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
    uint32_t reads = 0;
    for (uint16_t p = 0; p < 0x400; ++p) {
        uint32_t n = m.empty_port_reads(p);
        bool candidate = (p >= 0x100 && p <= 0x1EC && p % 4 == 0) || (p >= 0x200 && p <= 0x3AC && p % 4 == 0);
        uint32_t expected = !candidate ? 0 : (p == 0x220 || p == 0x230 || p == 0x240) ? 2000 : 1000;
        if (p == 0x3DA || (p >= 0x3C0 && p <= 0x3DF)) continue;  // the display adapter's own ports
        EXPECT_EQ(n, expected) << std::hex << p;
        reads += n;
    }
    EXPECT_EQ(reads, 171u * 1000u);
    EXPECT_TRUE(m.interrupts_enabled());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Detection, BrokenSignalsAreNotABoard) {
    ScratchDir dir;
    for (sim::CardDefect d : {sim::CardDefect::ready_stuck, sim::CardDefect::short_pulses_only, sim::CardDefect::sync_stuck_low}) {
        sim::MachineConfig config = lumitest::config_in(dir);
        config.card_defect = d;
        Found f = detect_with(config);
        EXPECT_FALSE(f.found) << (int)d;
        EXPECT_NE(f.console.find("No Video Signal Detected"), std::string::npos);
    }
}

struct Capture {
    sim::RunResult result;
    std::vector<uint8_t> pixels;  // the screen's colour indexes
    std::string report;
    std::string pcx;
    uint64_t faults = 0;
};

Capture capture(sim::MachineConfig config, const std::vector<std::string>& args) {
    ScratchDir dir;
    config.directory = dir.path();
    sim::Machine m(config);
    Capture c;
    c.result = sim::run_driver(m, args);
    c.pixels = m.video().last_graphics_screen().index;
    c.report = sim::run_report(m, c.result);
    c.pcx = lumitest::read_file(dir.file(args.back()));
    c.faults = m.card() ? m.card()->fault_count() : 0;
    return c;
}

int first_sweep_column(const std::string& report) {
    size_t at = report.rfind("\"first_sweep_column\": ");
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 22);
}

TEST(Alignment, FieldsSkippedAndFieldOrder) {
    // The capture always starts on a field A (even frame lines): one field
    // later when the card woke on an A field.
    for (int hcenter : {50, 100, 300}) {
        for (int offset_fields : {0, 1}) {
            sim::MachineConfig config;
            config.signal_offset = offset_fields * sim::NTSC_TIMING.field;
            Capture c = capture(config, {"/h" + std::to_string(hcenter), "PIC.PCX"});
            ASSERT_EQ(c.result.exit_status, 0);
            EXPECT_EQ(first_sweep_column(c.report), hcenter + 2 - offset_fields) << hcenter << " " << offset_fields;
            // Field patches: white on even lines shows white, on odd lines black.
            if (hcenter == 100) {
                EXPECT_EQ(c.pixels[40 * 320 + 130], 63);
                EXPECT_EQ(c.pixels[40 * 320 + 190], 0);
            }
        }
    }
}

TEST(Capture, Mode19GeometryAndLevels) {
    sim::MachineConfig config;
    Capture c = capture(config, {"PIC.PCX"});
    ASSERT_EQ(c.result.exit_status, 0);
    ASSERT_EQ(c.pixels.size(), 320u * 200u);
    sim::Card card(0x220, sim::Scene::test_card(), -1);
    int mismatches = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t want = lumitest::default_level(card.raw_sample(2 * x, 40 + 2 * y));
            if (c.pixels[y * 320 + x] != want && mismatches++ < 5) ADD_FAILURE() << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(c.faults, 0u);
    // The edge rows and columns of the picture are the test card's frame.
    for (int x = 0; x < 320; ++x) EXPECT_EQ(c.pixels[x], 63) << x;
    for (int y = 0; y < 200; ++y) EXPECT_EQ(c.pixels[y * 320 + 319], 63) << y;
}

TEST(Capture, SamePictureOnEveryWorkingProfile) {
    sim::MachineConfig config;
    std::string reference = capture(config, {"PIC.PCX"}).pcx;
    ASSERT_FALSE(reference.empty());
    for (const char* name : {"386sx16", "486dx2-66", "pentium-133"}) {
        config.cpu = *sim::find_cpu_profile(name);
        Capture c = capture(config, {"PIC.PCX"});
        EXPECT_EQ(c.faults, 0u) << name;
        EXPECT_TRUE(c.pcx == reference) << name;
    }
}

// The camera goes dark in the middle of a capture: the driver gives up about
// a tenth of a second after the last field, on every processor, natively
// and as LUMIGRAB.COM in the emulated 386, and closes the capture (select 0,
// then interrupts on): the time it held the machine with interrupts masked
// for nothing.  The promise, to its two digits: 0.07 to 0.10 s.  The dark
// comes after an even and after an odd number of fields, so that the
// capture meets it in each of its two kinds of field (mode 19 reads one
// field and lets the next go by), whose waits differ.
using LostSignalCase = std::tuple<const char*, bool, int>;  // processor, LUMIGRAB.COM, fields before the dark

class LostSignal : public ::testing::TestWithParam<LostSignalCase> {};

TEST_P(LostSignal, GivesUpAboutATenthOfASecondAfterTheLastField) {
    const auto [cpu_name, dos, fields] = GetParam();
    if (dos) REQUIRE_PROGRAM();
    const sim::CpuProfile* cpu = sim::find_cpu_profile(cpu_name);
    ASSERT_NE(cpu, nullptr);
    ScratchDir dir;
    sim::MachineConfig config = lumitest::config_in(dir);
    config.cpu = *cpu;
    config.signal_loss_after = fields;  // past the alignment, inside the column loop
    sim::Machine m(config);
    m.watch_port_writes(0x221);
    sim::RunResult r = dos ? sim::run_dos_program(m, lumitest::dos_program_path(), {"PIC.PCX"})
                           : sim::run_driver(m, {"PIC.PCX"});
    ASSERT_EQ(r.exit_status, 1) << r.failure;
    const sim::picos lost = fields * sim::NTSC_TIMING.field;
    sim::picos closed = lumitest::select_closed_after(m, lost);
    ASSERT_NE(closed, 0u) << "the capture was not closed";
    EXPECT_GE(closed - lost, 65 * sim::PS_PER_MS);
    EXPECT_LT(closed - lost, 105 * sim::PS_PER_MS);
    EXPECT_TRUE(m.interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(EveryWorkingProfile, LostSignal,
                         ::testing::Combine(::testing::Values("386sx16", "386dx33", "486dx2-66", "pentium-133"),
                                            ::testing::Bool(), ::testing::Values(250, 251)),
                         [](const ::testing::TestParamInfo<LostSignalCase>& i) {
                             std::string name = std::string(std::get<1>(i.param) ? "dos_" : "native_") +
                                                std::get<0>(i.param) + "_" + std::to_string(std::get<2>(i.param));
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// How each mode ends a capture that found the card, after the last column
// and after a lost signal: the select port's 0 and the interrupt mask come
// in the mode's own order (mode 19 unmasks first, the others give the port
// its 0 with interrupts still masked), and interrupts are on at the end.
struct CaptureEnd {
    int mode;
    bool unmasked_at_select;
};

class CaptureEnds : public ::testing::TestWithParam<CaptureEnd> {};

TEST_P(CaptureEnds, InTheModesOrder) {
    const CaptureEnd& e = GetParam();
    for (int loss : {-1, 400}) {
        ScratchDir dir;
        sim::MachineConfig config = lumitest::config_in(dir);
        config.signal_loss_after = loss;
        sim::Machine m(config);
        m.watch_port_writes(0x221);
        sim::run_driver(m, {"/m" + std::to_string(e.mode), "PIC.PCX"});
        const std::vector<sim::Machine::PortWrite>& writes = m.port_writes();
        ASSERT_FALSE(writes.empty()) << loss;
        EXPECT_EQ(writes.back().value, 0) << loss;
        EXPECT_EQ(writes.back().interrupts, e.unmasked_at_select) << "signal lost after " << loss;
        EXPECT_TRUE(m.interrupts_enabled()) << loss;
        ASSERT_FALSE(m.card()->sessions().empty());
        EXPECT_TRUE(m.card()->sessions().back().closed) << loss;
    }
}

// Every mode of the mode table: mode 19 alone unmasks first.
std::vector<CaptureEnd> capture_ends() {
    std::vector<CaptureEnd> ends;
    for (const mode_row& row : mode_table)
        if (row.capture != capture_routine::none) ends.push_back({row.option, row.option == 19});
    return ends;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CaptureEnds, ::testing::ValuesIn(capture_ends()),
                         [](const ::testing::TestParamInfo<CaptureEnd>& i) { return "mode" + std::to_string(i.param.mode); });

TEST(Capture, ASlowMachineMissesSamples) {
    sim::MachineConfig config;
    config.cpu = *sim::find_cpu_profile("slow");
    Capture c = capture(config, {"PIC.PCX"});
    EXPECT_GT(c.faults, 0u);
}

TEST(Capture, CalibrationOpensUpADimScene) {
    std::vector<float> lum(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) lum[y * 640 + x] = 0.05f + 0.3f * y / 479.0f;
    sim::MachineConfig config;
    config.scene = sim::Scene::from_luminance(lum);
    auto spread = [](const std::vector<uint8_t>& px) {
        auto [lo, hi] = std::minmax_element(px.begin(), px.end());
        return *hi - *lo;
    };
    Capture plain = capture(config, {"PIC.PCX"});
    Capture calibrated = capture(config, {"/c", "PIC.PCX"});
    ASSERT_EQ(calibrated.result.exit_status, 0);
    EXPECT_LT(spread(plain.pixels), 25);
    EXPECT_GT(spread(calibrated.pixels), 2 * spread(plain.pixels));
    EXPECT_EQ(calibrated.faults, 0u);
}

}  // namespace
