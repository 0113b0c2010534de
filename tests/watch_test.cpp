// The machine seen by a watcher: frames at every frame time of virtual
// time, drawn columns arriving during a capture that runs with interrupts
// masked, the same bytes with a watcher as without, and a run the person
// interrupts at the monitor ending as an interrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor.h"
#include "common/modes.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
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
    if (!t.dos) {
        EXPECT_LT(log.times.size(), 160u);  // the native driver stops at once
    }
}

// The monitor's side of a run: a view of the test's own, which the monitor
// hands each frame and asks for keys, as it does a window.  It notes what it
// is shown, answers the program's wait for a key after `looks_before_key`
// looks, resumes a paused machine at the next look, and takes note of each
// look once the run has ended (the hold's wait).
class NoteView : public View {
public:
    struct Shown {
        sim::Screen screen;
        MonitorStatus status;
        int drawn;  // columns of the picture holding a pixel other than the cleared screen's
    };
    explicit NoteView(int looks_before_key = 0) : looks_before_key_(looks_before_key) {}
    bool wants_frame() override { return true; }
    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        int drawn = 0;
        if (screen.graphics)
            for (int x = 0; x < screen.width; ++x) {
                bool any = false;
                for (int y = 0; y < screen.height && !any; ++y) any = screen.index[size_t(y) * screen.width + x] != 0;
                drawn += any;
            }
        shown.push_back({screen, status, drawn});
        if (raise_at_drawn >= 0 && !raised && !status.ended && drawn >= raise_at_drawn) {
            raised = true;
            std::raise(raise_signal);  // as `kill` from another terminal
        }
        paused_ = status.paused;
        ended_ = status.ended;
    }
    void type_keys_into(sim::KeyQueue* keys) override { keys_ = keys; }
    bool look_at_input(int) override {
        if (ended_) {
            if (++looks_after_end == end_key_at && keys_) keys_->type('x');
            return true;
        }
        if (paused_ || looks_++ < looks_before_key_) return true;
        if (keys_) keys_->type('\r');
        return true;
    }
    bool interactive() const override { return true; }
    bool pause_pressed() override {
        if (!paused_) return false;
        paused_ = false;
        return true;
    }
    std::vector<Shown> shown;
    int looks_after_end = 0;
    int end_key_at = -1;  // the look after the end that finds a key; never
    int raise_at_drawn = -1;  // the columns drawn at which the host signals the process; never
    int raise_signal = SIGTERM;
    bool raised = false;

private:
    int looks_before_key_, looks_ = 0;
    sim::KeyQueue* keys_ = nullptr;
    bool paused_ = false, ended_ = false;
};

// The monitor owns its views: this one hands all on to a NoteView the test
// keeps.
class Forward : public View {
public:
    explicit Forward(NoteView& to) : to_(to) {}
    bool wants_frame() override { return to_.wants_frame(); }
    void show(const sim::Screen& screen, const MonitorStatus& status) override { to_.show(screen, status); }
    void type_keys_into(sim::KeyQueue* keys) override { to_.type_keys_into(keys); }
    bool look_at_input(int wait_ms) override { return to_.look_at_input(wait_ms); }
    bool interactive() const override { return to_.interactive(); }
    bool pause_pressed() override { return to_.pause_pressed(); }

private:
    NoteView& to_;
};

struct Monitored {
    Outcome outcome;
    sim::Screen finished;  // the adapter's last graphics picture
    NoteView* view;
    double finish_seconds;  // the wall time the monitor's finish took
};

// A run under a monitor with one NoteView; `setup` sets the monitor up.
template <typename Setup>
Monitored run_monitored(const std::vector<std::string>& args, sim::AdapterFamily adapter, NoteView* view,
                        Setup setup, const EndNote& note = {}, bool catch_signals = false) {
    std::vector<std::unique_ptr<View>> views;
    views.emplace_back(new Forward(*view));
    Monitor monitor(std::move(views), Pace{}, false);
    setup(monitor);
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.scene = lumitest::noise_scene(7);
    c.adapter = adapter;
    c.key_source = sim::KeySource::terminal;  // the person at the view
    c.key_feed = &monitor;
    c.watcher = &monitor;
    c.catch_signals = catch_signals;
    sim::Machine m(c);
    Monitored r;
    r.view = view;
    r.outcome.result = sim::run_driver(m, args);
    std::string error;
    double start = wall_now();
    EXPECT_TRUE(monitor.finish(m, note, error)) << error;
    r.finish_seconds = wall_now() - start;
    r.outcome.pcx = lumitest::read_file(dir.file("PIC.PCX"));
    r.outcome.report = sim::run_report(m, r.outcome.result);
    r.finished = m.video().last_graphics_screen();
    return r;
}

Outcome run_plain(const std::vector<std::string>& args, sim::AdapterFamily adapter) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.scene = lumitest::noise_scene(7);
    c.adapter = adapter;
    c.key_source = sim::KeySource::automatic;
    sim::Machine m(c);
    Outcome r;
    r.result = sim::run_driver(m, args);
    r.pcx = lumitest::read_file(dir.file("PIC.PCX"));
    r.report = sim::run_report(m, r.result);
    return r;
}

// A mode of the mode table on the adapter of its family.
struct ModeCase {
    std::string mode;
    sim::AdapterFamily adapter;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

std::vector<ModeCase> table_modes() {
    std::vector<ModeCase> cases;
    for (const mode_row& row : mode_table)
        if (row.capture != capture_routine::none) cases.push_back({std::to_string(row.option), sim::adapter_for(row.family)});
    return cases;
}

class CaptureEnd : public ::testing::TestWithParam<ModeCase> {};

// --pause-at capture-end stands the machine still on the finished picture
// in every mode, those that set text mode again within a frame of the
// capture's end among them (modes 4 and 6 save a small file fast; the
// Super VGA modes save none); and the monitor, its pause and its held
// picture at the end change none of the run's bytes.
TEST_P(CaptureEnd, HoldsTheFinishedPictureInEveryMode) {
    const ModeCase& t = GetParam();
    const std::vector<std::string> args = {std::string("/m") + t.mode, "PIC.PCX"};
    Outcome plain = run_plain(args, t.adapter);
    NoteView view;
    Monitored r = run_monitored(args, t.adapter, &view, [](Monitor& m) {
        m.pause_at_capture_end();
        m.hold_at_end(Hold{Hold::seconds, 0});
    });
    EXPECT_EQ(r.outcome.pcx, plain.pcx);
    EXPECT_EQ(r.outcome.report, plain.report);
    EXPECT_EQ(r.outcome.result.console, plain.result.console);
    EXPECT_EQ(r.outcome.result.exit_status, plain.result.exit_status);
    ASSERT_TRUE(r.finished.graphics);
    const NoteView::Shown* paused = nullptr;
    for (const NoteView::Shown& s : r.view->shown)
        if (s.status.paused) {
            EXPECT_EQ(paused, nullptr) << "paused twice";
            paused = &s;
        }
    ASSERT_NE(paused, nullptr) << "the machine never stood still";
    EXPECT_EQ(paused->screen.mode, r.finished.mode);
    EXPECT_TRUE(paused->screen.rgb == r.finished.rgb) << "the paused screen is not the finished picture";
    // At the end the view is left with the finished picture, held.
    const NoteView::Shown& last = r.view->shown.back();
    EXPECT_TRUE(last.status.held && last.status.ended);
    EXPECT_TRUE(last.screen.rgb == r.finished.rgb);
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureEnd, ::testing::ValuesIn(table_modes()),
                         [](const auto& info) { return "m" + info.param.mode; });

struct ProgressCase {
    const char* name;
    std::vector<std::string> args;
    int lead;  // the alignment's fields, as the command line sets them
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

// The status's progress is the picture's: at every frame of the capture
// the columns it gives are those the screen shows drawn, to a column or
// two, from "lining up" (no column yet) to the whole width, the percent and
// the time left with them; and before the capture, the driver's wait for
// the summary's key is said to be one.
TEST_P(Progress, StatusFollowsThePictureAsTheCardDeliversIt) {
    const ProgressCase& t = GetParam();
    NoteView view(50);
    Monitored r = run_monitored(t.args, sim::AdapterFamily::vga, &view,
                                [&](Monitor& m) { m.capture_lead(t.lead); });
    ASSERT_EQ(r.outcome.result.exit_status, 0);
    bool waited = false, lined_up = false;
    int last = -1, width = 0, frames = 0;
    for (const NoteView::Shown& s : r.view->shown) {
        const MonitorStatus& st = s.status;
        if (st.waiting) {
            EXPECT_EQ(s.screen.mode, 3);
            EXPECT_EQ(width, 0) << "waiting, after the capture began";
            waited = true;
        }
        if (st.ended || st.paused || st.picture_width == 0) continue;
        width = st.picture_width;
        EXPECT_EQ(st.picture_width, s.screen.width);
        if (st.picture_column < 0) {
            EXPECT_EQ(last, -1) << "lining up after the first column";
            EXPECT_EQ(s.drawn, 0);
            lined_up = true;
            continue;
        }
        ++frames;
        EXPECT_GE(st.picture_column, last);
        EXPECT_NEAR(st.picture_column, s.drawn, 2) << "frame at " << st.virtual_seconds << " s";
        EXPECT_NEAR(st.percent, 100.0 * st.picture_column / st.picture_width, 0.5);
        last = st.picture_column;
    }
    EXPECT_TRUE(waited);
    EXPECT_TRUE(lined_up);
    EXPECT_GT(frames, 300);
    // The last frame in graphics mode comes within a frame of the end (mode
    // 6 saves its small file and sets text mode again within one).
    EXPECT_GE(last, width - 4);
    EXPECT_LE(last, width);
}

INSTANTIATE_TEST_SUITE_P(Captures, Progress,
                         ::testing::Values(ProgressCase{"m19", {"PIC.PCX"}, 102},
                                           ProgressCase{"m18_h200", {"/m18", "/h200", "PIC.PCX"}, 202},
                                           ProgressCase{"m6", {"/m6", "PIC.PCX"}, 103}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the finished picture is held once the program has ended: until a
// key, for a time (a key ends it sooner), or not at all (no key is looked
// for); the line over it says what the run ended with, and for a picture no
// file keeps, the view's key that saves the screen.
TEST(HoldAtTheEnd, UntilAKeyForATimeOrNotAtAll) {
    struct Case {
        const char* name;
        Hold hold;
        int key_at;  // the look after the end that finds a key (-1 never)
        EndNote note;
        int least_looks, most_looks;
        double least_seconds, most_seconds;
        const char* window_line;
        const char* terminal_line;
    };
    const Case cases[] = {
        {"key", {Hold::key, 0}, 12, {"Saved PIC.PCX, 320 \u00d7 200, 8,387 bytes", false}, 12, 12, 0, 1,
         "Saved PIC.PCX, 320 \u00d7 200, 8,387 bytes \u2014 any key closes",
         "Saved PIC.PCX, 320 \u00d7 200, 8,387 bytes \u2014 any key closes"},
        {"seconds", {Hold::seconds, 0.4}, -1, {"Can not create X\\PIC.PCX", false}, 2, 1 << 30, 0.4, 1.5,
         "Can not create X\\PIC.PCX \u2014 any key closes", "Can not create X\\PIC.PCX \u2014 any key closes"},
        {"seconds_cut_short", {Hold::seconds, 30}, 3, {"", true}, 3, 3, 0, 1,
         "Super VGA: Ctrl+F5 saves the screen \u2014 any key closes",
         "Super VGA: no file keeps this picture \u2014 any key closes"},
        {"none", {Hold::none, 0}, -1, {"", false}, 0, 0, 0, 0.5, "any key closes", "any key closes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteView note_view;
        NoteView* view = &note_view;
        view->end_key_at = c.key_at;
        Monitored r = run_monitored({"PIC.PCX"}, sim::AdapterFamily::vga, view,
                                    [&](Monitor& m) { m.hold_at_end(c.hold); }, c.note);
        ASSERT_TRUE(r.finished.graphics);
        const NoteView::Shown& last = view->shown.back();
        EXPECT_TRUE(last.status.held);
        EXPECT_TRUE(last.screen.rgb == r.finished.rgb) << "the held screen is not the finished picture";
        EXPECT_EQ(held_line(last.status, "Ctrl+F5"), c.window_line);
        EXPECT_EQ(held_line(last.status, nullptr), c.terminal_line);
        EXPECT_GE(view->looks_after_end, c.least_looks);
        EXPECT_LE(view->looks_after_end, c.most_looks);
        EXPECT_GE(r.finish_seconds, c.least_seconds);
        EXPECT_LE(r.finish_seconds, c.most_seconds);
    }
}

// A signal from the host during the capture (kill, a closed terminal) ends
// the run as an interrupted one, and an interrupted run holds nothing: the
// monitor must not wait for a key over a picture half drawn.  The machine
// takes the signal when it acts on it, so the monitor cannot count on
// seeing it still caught at the end.
TEST(HoldAtTheEnd, NothingAfterASignalDuringTheCapture) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        NoteView view;
        view.raise_at_drawn = 40;
        view.raise_signal = sig;
        Monitored r = run_monitored({"PIC.PCX"}, sim::AdapterFamily::vga, &view,
                                    [](Monitor& m) { m.hold_at_end(Hold{Hold::key, 0}); }, {}, true);
        ASSERT_TRUE(view.raised);
        EXPECT_EQ(r.outcome.result.exit_status, 1);
        EXPECT_TRUE(r.outcome.pcx.empty()) << "an interrupted capture saved a picture";
        EXPECT_EQ(view.looks_after_end, 0) << "the monitor waited for a key after an interrupted run";
        EXPECT_FALSE(view.shown.back().status.held);
        EXPECT_LT(r.finish_seconds, 1.0);
    }
}

}  // namespace
