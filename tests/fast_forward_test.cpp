// The simulated PC answers polls that cannot see a change in bulk (waits on
// the card's status, busy waits, an emulated program's poll loops).  A run
// with that on and the same run with every poll made one by one must not
// differ in a single byte: files, console, report, screen, exit status and
// duration; in every mode and on every processor, and for runs that end
// early.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/run_driver.h"
#include "sim/dos_runner.h"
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

struct Mode {
    std::string option;
    sim::AdapterFamily adapter;
};
const std::vector<Mode> MODES = {
    {"/m4", sim::AdapterFamily::vga},       {"/m6", sim::AdapterFamily::vga},
    {"/m13", sim::AdapterFamily::vga},      {"/m14", sim::AdapterFamily::vga},
    {"/m16", sim::AdapterFamily::vga},      {"/m18", sim::AdapterFamily::vga},
    {"/m19", sim::AdapterFamily::vga},      {"/m46", sim::AdapterFamily::et3000},
    {"/m94", sim::AdapterFamily::paradise}, {"/m95", sim::AdapterFamily::paradise},
    {"/m98", sim::AdapterFamily::ati},
};

// Every mode on every processor, and the runs that end another way: a
// calibration, a signal lost mid-capture, no card, an impaired signal, PAL,
// 240p, a scene that moves.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const std::string& cpu : PROFILES) {
        for (const Mode& m : MODES) {
            Case c;
            c.name = m.option.substr(2) + "_" + cpu;
            c.args = {m.option, "PIC.PCX"};
            c.cpu = cpu;
            c.adapter = m.adapter;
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

}  // namespace
