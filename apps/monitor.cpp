#include "apps/monitor.h"

#include <time.h>

#include <cstdio>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "sim/card.h"
#include "sim/terminal.h"

namespace {


void sleep_for(double seconds) {
    if (seconds <= 0) return;
#ifdef __EMSCRIPTEN__
    // In a web page the run sleeps by handing the browser its event loop
    // back until a timer resumes it (Asyncify).  The browser's timers are
    // no finer than a few milliseconds; a shorter sleep is left to the
    // next, as the pace is kept against the wall clock.
    if (seconds >= 0.004) emscripten_sleep((unsigned)(seconds * 1000));
#else
    struct timespec t;
    t.tv_sec = (time_t)seconds;
    t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
    while (nanosleep(&t, &t) != 0) {
    }
#endif
}

double seconds_of(sim::picos t) { return (double)t / (double)sim::PS_PER_S; }

// Lagging further behind the wall clock than this (the machine slower than
// the pace asked, or a wait for a person), the pace starts again from now
// rather than rushing to catch up.
constexpr double MAX_LAG = 0.25;

// The speeds the views' faster and slower keys step through: the card's
// own pace, 2, 5 and 10 times it, then as fast as the machine runs.
constexpr double SPEED_STEPS[] = {1, 2, 5, 10};
constexpr int SPEED_STEP_COUNT = sizeof SPEED_STEPS / sizeof SPEED_STEPS[0];

// `pace` moved by `steps` along SPEED_STEPS; a pace between two steps
// (--speed 3) moves to the next one, and the ends hold.
Pace stepped(Pace pace, int steps) {
    for (; steps > 0 && !pace.max; --steps) {
        int i = 0;
        while (i < SPEED_STEP_COUNT && SPEED_STEPS[i] <= pace.factor) ++i;
        if (i == SPEED_STEP_COUNT) pace.max = true;
        else pace.factor = SPEED_STEPS[i];
    }
    for (; steps < 0; ++steps) {
        if (pace.max) {
            pace.max = false;
            pace.factor = SPEED_STEPS[SPEED_STEP_COUNT - 1];
            continue;
        }
        int i = SPEED_STEP_COUNT - 1;
        while (i >= 0 && SPEED_STEPS[i] >= pace.factor) --i;
        if (i >= 0) pace.factor = SPEED_STEPS[i];
    }
    return pace;
}

std::string speed_name(const Pace& pace) {
    if (pace.max) return "max";
    if (pace.factor == 1) return "realtime";
    char text[32];
    std::snprintf(text, sizeof text, "%g\xC3\x97", pace.factor);  // 2×
    return text;
}

}  // namespace

Monitor::Monitor(std::vector<std::unique_ptr<View>> views, Pace pace, bool terminal_keys)
    : views_(std::move(views)), pace_(pace), terminal_keys_(terminal_keys), speed_wall_(wall_now()) {
    running_ = this;
}

Monitor::~Monitor() {
    if (running_ == this) running_ = nullptr;
}


MonitorStatus Monitor::status_of(sim::Machine& machine, sim::picos time) {
    MonitorStatus s;
    s.mode = machine.video().bios_mode();
    s.fields = time / sim::signal_timing(machine.config().signal.standard).field;
    if (sim::Card* card = machine.card()) {
        s.column = card->frame_column(time);
        s.faults = card->fault_count();
    }
    s.virtual_seconds = seconds_of(time);
    s.speed = speed_;
    return s;
}

void Monitor::pace(double v) {
    double now = wall_now();
    if (now - speed_wall_ >= 0.5) {
        speed_ = (v - speed_virtual_) / (now - speed_wall_);
        speed_virtual_ = v;
        speed_wall_ = now;
    }
    if (pace_.max) return;
    if (!anchored_) {
        anchored_ = true;
        anchor_virtual_ = v;
        anchor_wall_ = now;
        return;
    }
    double due = anchor_wall_ + (v - anchor_virtual_) / pace_.factor;
    if (now - due > MAX_LAG) {
        anchor_virtual_ = v;
        anchor_wall_ = now;
        return;
    }
    sleep_for(due - now);
}

bool Monitor::capture_closed(sim::Machine& machine) {
    sim::Card* card = machine.card();
    if (!card) return false;
    size_t closed = 0;
    for (const sim::CardSession& session : card->sessions()) closed += session.closed;
    // Captures closed in text mode (a detection, a calibration) do not count.
    if (machine.video().bios_mode() == 3) {
        closed_in_text_ = closed;
        return false;
    }
    return closed > closed_in_text_;
}

void Monitor::frame(sim::Machine& machine, sim::picos time) {
    double v = seconds_of(time);
    if (interrupted()) return;  // nobody is watching any more: run on
    bool any = false;
    for (auto& view : views_) any = view->wants_frame() || any;
    if (any) {
        sim::Screen screen = machine.video().screen();
        MonitorStatus status = status_of(machine, time);
        for (auto& view : views_)
            if (view->wants_frame()) view->show(screen, status);
    }
    bool pause = !paused_once_ && ((pause_at_ >= 0 && v >= pause_at_) || (pause_at_capture_end_ && capture_closed(machine)));
    if (pause) paused_once_ = true;
    bool by_key = false;
    for (auto& view : views_) by_key = view->pause_pressed() || by_key;
    step_speed();
    if (pause || by_key) hold(machine, by_key && !pause);
    pace(v);
}

void Monitor::step_speed() {
    int steps = 0;
    for (auto& view : views_) steps += view->speed_steps();
    if (steps == 0) return;
    set_pace(stepped(pace_, steps));
    std::string text = "speed " + speed_name(pace_);
    for (auto& view : views_) view->notice(text);
}

View* Monitor::interactive_view() const {
    for (auto& view : views_)
        if (view->interactive()) return view.get();
    return nullptr;
}

void Monitor::hold(sim::Machine& machine, bool by_key) {
    // Without a view that takes keys nothing could resume: a recording or
    // no view at all goes on at once.
    View* keys = interactive_view();
    if (!keys) return;
    sim::Screen screen = machine.video().screen();
    MonitorStatus status = status_of(machine, machine.now());
    status.paused = true;
    status.paused_by_key = by_key;
    for (auto& view : views_) view->show(screen, status);
    for (;;) {
        uint8_t ignored;
        keys->key(ignored, 20);  // keys typed while the machine stands still are lost
        step_speed();            // the speed can be chosen while it stands still
        if (keys->pause_pressed() || interrupted()) break;
    }
    anchored_ = false;
}

bool Monitor::key(uint8_t& key, bool wait) {
    View* keys = interactive_view();
    for (;;) {
        if (keys && keys->key(key, 0)) return true;
        unsigned char c;
        if (terminal_keys_ && sim::terminal_key(c, false)) {
            key = c;
            return true;
        }
        if (!wait || interrupted()) return false;
        // A wait for a person: the pace starts again once the key is in.
        anchored_ = false;
        if (keys) {
            if (keys->key(key, 15)) return true;
        } else if (terminal_keys_) {
            if (sim::terminal_key(c, true)) {
                key = c;
                return true;
            }
        } else {
            return false;
        }
    }
}

bool Monitor::interrupted() const {
    // A signal from the host (Ctrl-C in the terminal it was started from)
    // asks the same as closing the window.
    if (sim::interrupt_signal_caught()) return true;
    for (auto& view : views_)
        if (view->interrupted()) return true;
    return false;
}

bool Monitor::finish(sim::Machine& machine, std::string& error) {
    sim::Screen screen = machine.video().screen();
    MonitorStatus status = status_of(machine, machine.now());
    status.ended = true;
    bool ok = true;
    for (auto& view : views_) {
        view->show(screen, status);
        std::string e;
        if (!view->finish(e)) {
            ok = false;
            if (error.empty()) error = e;
        }
    }
    return ok;
}
