// The machine seen by a watcher: frames at every frame time of virtual
// time, drawn columns arriving during a capture that runs with interrupts
// masked, the same bytes with a watcher as without, and a run the person
// interrupts at the monitor ending as an interrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/run_driver.h"
#include "sim/dos_runner.h"
#include "sim/machine.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"
#include "tests/pictures.h"

namespace {

using lumitest::ScratchDir;

// Notes each frame: its time, the mode, and how many columns of a graphics
// picture hold a pixel other than the cleared screen's.
class FrameLog : public sim::Watcher {
public:
    explicit FrameLog(size_t interrupt_at = 0) : interrupt_at_(interrupt_at) {}
    void frame(sim::Machine& m, sim::picos t) override {
        times.push_back(t);
        sim::Screen s = m.video().screen();
        modes.push_back(s.mode);
        int drawn = -1;
        if (s.graphics) {
            drawn = 0;
            for (int x = 0; x < s.width; ++x) {
                bool any = false;
                for (int y = 0; y < s.height && !any; ++y) any = s.index[size_t(y) * s.width + x] != 0;
                drawn += any;
            }
        }
        columns.push_back(drawn);
    }
    bool key(uint8_t&, bool) override { return false; }
    bool interrupted() const override { return interrupt_at_ > 0 && times.size() >= interrupt_at_; }

    std::vector<sim::picos> times;
    std::vector<int> modes, columns;

private:
    size_t interrupt_at_;
};

struct Outcome {
    sim::RunResult result;
    std::string pcx, report;
    std::vector<std::string> entries;
    int mode_after = -1;
};

Outcome run(bool dos, const std::vector<std::string>& args, sim::Watcher* watcher, const std::string& old_picture = "") {
    ScratchDir dir;
    if (!old_picture.empty()) lumitest::write_file(dir.file("PIC.PCX"), old_picture);
    sim::MachineConfig c = lumitest::config_in(dir);
    c.scene = lumitest::noise_scene(7);
    c.watcher = watcher;
    sim::Machine m(c);
    Outcome r;
    r.result = dos ? sim::run_dos_program(m, lumitest::dos_program_path(), args) : sim::run_driver(m, args);
    r.pcx = lumitest::read_file(dir.file("PIC.PCX"));
    r.report = sim::run_report(m, r.result);
    r.entries = dir.entries();
    r.mode_after = m.video().bios_mode();
    return r;
}

struct WatchCase {
    const char* name;
    bool dos;
    std::vector<std::string> args;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class Watched : public ::testing::TestWithParam<WatchCase> {
protected:
    void SetUp() override {
        if (GetParam().dos) REQUIRE_PROGRAM();
    }
};

TEST_P(Watched, FramesChangeNoByteAndShowTheColumnsArriving) {
    const WatchCase& t = GetParam();
    Outcome plain = run(t.dos, t.args, nullptr);
    FrameLog log;
    Outcome watched = run(t.dos, t.args, &log);
    ASSERT_EQ(plain.result.failure, "");
    ASSERT_EQ(plain.result.exit_status, 0);
    EXPECT_EQ(watched.pcx, plain.pcx);
    EXPECT_EQ(watched.report, plain.report);
    EXPECT_EQ(watched.result.console, plain.result.console);

    // Frame k at k periods of virtual time, from power-on to the end.
    const sim::picos period = sim::MachineConfig().frame_period;
    ASSERT_EQ(log.times.size(), plain.result.duration / period + 1);
    for (size_t k = 0; k < log.times.size(); ++k) ASSERT_EQ(log.times[k], k * period) << k;

    // During the capture the drawn columns only grow, frame by frame, and
    // there are many steps: the capture masks interrupts, yet its columns
    // are seen arriving.
    int last = 0, steps = 0, most = 0;
    for (size_t k = 0; k < log.columns.size(); ++k) {
        if (log.columns[k] < 0) continue;
        EXPECT_GE(log.columns[k], last) << "frame " << k;
        steps += log.columns[k] > last;
        last = log.columns[k];
        most = std::max(most, last);
    }
    EXPECT_GT(steps, 100);
    EXPECT_GT(most, 300);
    EXPECT_EQ(log.modes.front(), 3);  // the summary, before the capture
}

INSTANTIATE_TEST_SUITE_P(Runs, Watched,
                         ::testing::Values(WatchCase{"native_m19", false, {"PIC.PCX"}},
                                           WatchCase{"native_m18", false, {"/m18", "PIC.PCX"}},
                                           WatchCase{"dos_m19", true, {"PIC.PCX"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The person ends the run at the monitor in the middle of the capture: the
// run is abandoned (native at once, the DOS program at its next safe point),
// status 1, text mode, no temporary file, and the old picture untouched.
TEST_P(Watched, InterruptedAtTheMonitorEndsAsAnInterruptedRun) {
    const WatchCase& t = GetParam();
    const std::string old_picture = "old picture";
    FrameLog log(150);  // 5 s into the run
    Outcome r = run(t.dos, t.args, &log, old_picture);
    EXPECT_EQ(r.result.failure, "");
    EXPECT_EQ(r.result.exit_status, 1);
    EXPECT_EQ(r.mode_after, 3);
    EXPECT_EQ(r.pcx, old_picture);
    EXPECT_EQ(r.entries, std::vector<std::string>{"PIC.PCX"});
    if (!t.dos) EXPECT_LT(log.times.size(), 160u);  // the native driver stops at once
}

}  // namespace
