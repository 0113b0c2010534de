// The simulated PC answers polls that cannot see a change in bulk (waits on
// the card's status, busy waits, an emulated program's poll loops).  A run
// with that on and the same run with every poll made one by one must not
// differ in a single byte: files, console, report, screen, exit status and
// duration; in every mode and on every processor, and for runs that end
// early.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/modes.h"
#include "targets/sim/run_driver.h"
#include "sim/machine.h"
#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string cpu = "386dx33";
    sim::AdapterFamily adapter = sim::AdapterFamily::vga;
    int64_t signal_loss_after = -1;
    bool board = true;
    sim::SignalConfig signal = {};
    bool moving = false;  // the test card with its ball
    bool sweep = false;   // of the standards and impairments: LUMIGRAB.COM on the 386DX-33 only
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Outcome {
    sim::RunResult result;
    std::string report;
    std::map<std::string, std::string> files;
    std::vector<uint8_t> screen;
};

Outcome run(const Case& c, bool fast, bool dos, const std::string& folder) {
    std::filesystem::create_directories(folder);
    sim::MachineConfig config;
    config.directory = folder;
    config.cpu = *sim::find_cpu_profile(c.cpu);
    config.adapter = c.adapter;
    config.signal_loss_after = c.signal_loss_after;
    if (!c.board) config.board_port.reset();
    config.signal = c.signal;
    config.fast_forward = fast;
    if (c.moving) config.scene = sim::Scene::moving_test_card();
    sim::Machine m(config);
    Outcome o;
    o.result = dos ? sim::run_dos_program(m, lumitest::dos_program_path(), c.args) : sim::run_driver(m, c.args);
    o.report = sim::run_report(m, o.result);
    for (const auto& e : std::filesystem::directory_iterator(folder))
        o.files[e.path().filename().string()] = lumitest::read_file(e.path().string());
    o.screen = m.video().last_graphics_screen().index;
    return o;
}

void expect_same(const Case& c, bool dos) {
    ScratchDir dir;
    Outcome fast = run(c, true, dos, dir.file("fast"));
    Outcome exact = run(c, false, dos, dir.file("exact"));
    EXPECT_EQ(fast.result.exit_status, exact.result.exit_status);
    EXPECT_EQ(fast.result.failure, exact.result.failure);
    EXPECT_EQ(fast.result.duration, exact.result.duration);
    EXPECT_EQ(fast.result.console, exact.result.console);
    EXPECT_EQ(fast.report, exact.report);
    EXPECT_TRUE(fast.files == exact.files) << "the files on drive C: differ";
    EXPECT_TRUE(fast.screen == exact.screen) << "the last picture differs";
}

const std::vector<std::string> PROFILES = {"386dx33", "386sx16", "486dx2-66", "pentium-133"};

// Every mode on every processor, and the runs that end another way: a
// calibration, a signal lost mid-capture, no card, an impaired signal, PAL,
// 240p, a scene that moves.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const std::string& cpu : PROFILES) {
        for (const mode_row& row : mode_table) {
            if (row.capture == capture_routine::none) continue;
            Case c;
            c.name = std::to_string(row.option) + "_" + cpu;
            c.args = {"/m" + std::to_string(row.option), "PIC.PCX"};
            c.cpu = cpu;
            c.adapter = sim::adapter_for(row.family);
            cases.push_back(c);
        }
        Case cal;
        cal.name = "calibrate_" + cpu;
        cal.args = {"/c", "/m18", "PIC.PCX"};
        cal.cpu = cpu;
        cases.push_back(cal);
        Case lost;
        lost.name = "signal_lost_" + cpu;
        lost.args = {"/m13", "PIC.PCX"};
        lost.cpu = cpu;
        lost.signal_loss_after = 400;
        cases.push_back(lost);
        Case none;
        none.name = "no_board_" + cpu;
        none.args = {"PIC.PCX"};
        none.cpu = cpu;
        none.board = false;
        cases.push_back(none);
    }
    Case noisy;
    noisy.name = "noise_jitter_hum";
    noisy.args = {"/m18", "PIC.PCX"};
    noisy.signal.impairments.noise = 2;
    noisy.signal.impairments.jitter_ns = 3000;
    noisy.signal.impairments.hum = 3;
    cases.push_back(noisy);
    Case pal;
    pal.name = "pal";
    pal.args = {"PIC.PCX"};
    pal.signal.standard = sim::SignalStandard::pal;
    cases.push_back(pal);
    Case p240;
    p240.name = "240p_calibrate";
    p240.args = {"/c", "/m16", "PIC.PCX"};
    p240.signal.standard = sim::SignalStandard::p240;
    cases.push_back(p240);
    Case moving;
    moving.name = "moving_scene";
    moving.args = {"/m14", "PIC.PCX"};
    moving.moving = true;
    cases.push_back(moving);
    Case late;
    late.name = "late_camera";
    late.args = {"/m4", "PIC.PCX"};
    late.signal.impairments.start_after = 20;
    cases.push_back(late);
    // Every standard clean and with each impairment, on every processor,
    // the one too slow for the card among them.
    struct Impairment {
        const char* name;
        sim::SignalImpairments impairments;
    };
    const Impairment impairments[] = {
        {"clean", {}},
        {"noise", {2.5, 0, 0, 3, 0}},
        {"jitter", {0, 7000, 0, 4, 0}},
        {"hum", {0, 0, 4, 1, 0}},
        {"late_camera", {0, 0, 0, 1, 9}},
    };
    const std::pair<const char*, sim::SignalStandard> standards[] = {
        {"ntsc", sim::SignalStandard::ntsc}, {"pal", sim::SignalStandard::pal}, {"240p", sim::SignalStandard::p240}};
    std::vector<std::string> profiles = PROFILES;
    profiles.push_back("slow");
    for (const auto& [standard_name, standard] : standards) {
        for (const Impairment& i : impairments) {
            for (const std::string& cpu : profiles) {
                if (standard == sim::SignalStandard::ntsc && i.name == std::string("clean") && cpu != "slow") continue;
                Case c;
                c.name = std::string(standard_name) + "_" + i.name + "_" + cpu;
                c.args = {cpu == "386sx16" ? "/m16" : "/m19", "PIC.PCX"};
                c.cpu = cpu;
                c.signal.standard = standard;
                c.signal.impairments = i.impairments;
                c.sweep = true;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& ch : n) {
        if (!isalnum((unsigned char)ch)) ch = '_';
    }
    return n;
}

class Native : public testing::TestWithParam<Case> {};

TEST_P(Native, SameBytesWithAndWithoutFastForward) { expect_same(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(FastForward, Native, testing::ValuesIn(all_cases()), case_name);

// LUMIGRAB.COM in the emulated 386: run one by one, a capture takes
// seconds of wall time, so every mode is taken on one processor and every
// processor in two modes, with the runs that end early.
std::vector<Case> dos_cases() {
    std::vector<Case> cases;
    for (const Case& c : all_cases()) {
        if (c.sweep && c.cpu != "386dx33") continue;
        bool mode_sweep = c.cpu == "386dx33";
        bool profile_sweep = c.args.front() == "/m19" || c.args.front() == "/m16" || c.name.rfind("no_board", 0) == 0 ||
                             c.name.rfind("signal_lost", 0) == 0;
        if (mode_sweep || profile_sweep) cases.push_back(c);
    }
    return cases;
}

class Dos : public testing::TestWithParam<Case> {};

TEST_P(Dos, SameBytesWithAndWithoutFastForward) {
    if (!sim::dos_runner_available() || !std::filesystem::exists(lumitest::dos_program_path()))
        GTEST_SKIP() << "no x86 emulator in this build, or LUMIGRAB.COM not built";
    expect_same(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(FastForward, Dos, testing::ValuesIn(dos_cases()), case_name);

// The card's waits as no driver of today calls them: a random program of
// waits with small budgets, busy waits between them, acknowledges early,
// late and wrong, register writes, reads and the rounds of the vertical
// sync's wait, on every standard and impairment and with polls slower
// than a sample window.  Every answer (status, time, budget) and the
// card's account at the end must be those of the reads one by one.
struct Program {
    std::string name;
    sim::SignalConfig signal = {};
    sim::CardDefect defect = sim::CardDefect::none;
    sim::picos port = 0;  // the poll time, if not the 386DX-33's
    int64_t signal_loss_after = -1;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

std::vector<long long> run_program(const Program& p, bool fast, uint32_t seed) {
    sim::MachineConfig config;
    config.cpu = *sim::find_cpu_profile("386dx33");
    if (p.port) config.cpu.port = p.port;
    config.signal = p.signal;
    config.card_defect = p.defect;
    config.signal_loss_after = p.signal_loss_after;
    config.fast_forward = fast;
    config.time_limit = 3 * sim::PS_PER_S;
    sim::Machine m(config);
    std::vector<long long> log;
    m.run_with([&] {
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
        const uint16_t base = 0x220;
        uint8_t last = 0xFF;
        m.port_write(base + 1, 3);  // wake the card
        for (int step = 0; step < 6000; ++step) {
            uint32_t budget = pick(4) == 0 ? 1 + pick(80) : 1 + pick(200000);
            switch (pick(10)) {
            case 0: case 1: case 2:
                last = (uint8_t)m.port_wait(base, 0x80, 0, budget);
                log.push_back(last);
                break;
            case 3: case 4:
                last = (uint8_t)m.port_wait(base, 0x80, 0x80, budget);
                log.push_back(last);
                break;
            case 5:
                log.push_back(m.port_wait(base, 0x40, 0, budget));
                break;
            case 6:  // the acknowledge, mostly of the byte read
                m.port_write(base, pick(8) == 0 ? (uint8_t)pick(256) : last);
                break;
            case 7:
                m.busy_wait(pick(3) == 0 ? pick(400) : pick(12));
                break;
            case 8:
                log.push_back(m.port_wait_pulse(base, 0x40, 1 + pick(40), budget));
                break;
            default:
                if (pick(40) == 0) {
                    m.port_write(base + 1, pick(2) ? 1 : 3);
                    m.port_write(base + 2, (uint8_t)(64 + pick(192)));
                } else if (pick(200) == 0) {
                    m.port_write(base + 1, 0);  // close the session
                    m.port_write(base + 1, 3);
                } else {
                    last = m.port_read(base);
                    log.push_back(last);
                }
                break;
            }
            log.push_back((long long)budget);
            log.push_back((long long)m.now());
        }
        m.exit(0);
    });
    const sim::Card& card = *m.card();
    log.push_back((long long)card.fault_count());
    for (const sim::ProtocolFault& f : card.faults()) {
        log.push_back((long long)f.field);
        log.push_back(f.line);
        log.push_back((long long)f.time);
        log.push_back((long long)f.kind.size());
    }
    log.push_back((long long)card.fields_delivered());
    for (const sim::CardSession& s : card.sessions()) {
        log.push_back((long long)s.wake_field);
        log.push_back((long long)s.worst_ack_to_poll);
    }
    return log;
}

class RandomProgram : public testing::TestWithParam<Program> {};

TEST_P(RandomProgram, EveryAnswerAsTheReadsOneByOne) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<long long> fast = run_program(GetParam(), true, seed);
        const std::vector<long long> exact = run_program(GetParam(), false, seed);
        ASSERT_EQ(fast.size(), exact.size());
        for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], exact[i]) << "entry " << i << " of the log";
    }
}

sim::SignalConfig standard(sim::SignalStandard s) {
    sim::SignalConfig c;
    c.standard = s;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    FastForward, RandomProgram,
    testing::Values(Program{"ntsc"}, Program{"pal", standard(sim::SignalStandard::pal)},
                    Program{"240p", standard(sim::SignalStandard::p240)},
                    Program{"ntsc_slow_polls", {}, sim::CardDefect::none, 70 * sim::PS_PER_US},
                    Program{"ntsc_polls_of_a_line", {}, sim::CardDefect::none, 62 * sim::PS_PER_US},
                    Program{"pal_polls_of_a_window", standard(sim::SignalStandard::pal), sim::CardDefect::none,
                            3 * sim::PS_PER_US},
                    Program{"noise_hum", {sim::SignalStandard::ntsc, {2.0, 0, 3.0, 7, 0}}},
                    Program{"jitter", {sim::SignalStandard::pal, {0, 4000, 0, 5, 0}}},
                    Program{"late_camera_then_lost", {sim::SignalStandard::ntsc, {0, 0, 0, 1, 3}}, sim::CardDefect::none,
                            0, 40},
                    Program{"ready_stuck", {}, sim::CardDefect::ready_stuck},
                    Program{"short_pulses_only", {}, sim::CardDefect::short_pulses_only},
                    Program{"sync_stuck_low", {}, sim::CardDefect::sync_stuck_low}),
    [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

}  // namespace
