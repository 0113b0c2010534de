#include "apps/monitor.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "host/terminal.h"
#include "sim/card.h"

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

// Looks at the keyboard without a frame between them that make a wait for
// a key.
constexpr int WAITING_LOOKS = 10;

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
    wall_start_ = speed_wall_;
}

Monitor::~Monitor() {
    if (running_ == this) running_ = nullptr;
}


// The card's session followed from frame to frame.  The card's sweep
// column counts the fields since it woke, cycling through the picture's 640
// columns; frames come a field or two apart, so the steps between them add
// up to the fields of the session however long it lasts.
void Monitor::track_session(sim::Machine& machine, sim::picos time) {
    sim::Card* card = machine.card();
    int column = card ? card->frame_column(time) : -1;
    if (column < 0) {
        // Asleep: the session followed has closed (or fallen idle), and the
        // card's record of it says how many fields it took.
        if (card && session_fields_ >= 0 && card->sessions().size() == session_count_)
            session_fields_ = (int64_t)card->sessions().back().fields;
        else
            session_fields_ = -1;
        last_sweep_ = -1;
        return;
    }
    int sweep = (column + sim::Card::SWEEP_OFFSET) % 640;
    size_t count = card->sessions().size();
    if (count != session_count_ || last_sweep_ < 0) {
        // A frame or two after the wake: the field in progress at the wake
        // is the one before sweep column 0.
        session_count_ = count;
        session_fields_ = sweep >= 320 ? sweep - 640 : sweep;
    } else {
        session_fields_ += (sweep - last_sweep_ + 640) % 640;
    }
    last_sweep_ = sweep;
}

MonitorStatus Monitor::status_of(sim::Machine& machine, sim::picos time, const sim::Screen* screen) {
    MonitorStatus s;
    s.mode = machine.video().bios_mode();
    const sim::picos field = sim::signal_timing(machine.config().signal.standard).field;
    s.fields = time / field;
    if (sim::Card* card = machine.card()) {
        s.column = card->frame_column(time);
        s.faults = card->fault_count();
    }
    s.virtual_seconds = seconds_of(time);
    s.speed = speed_;
    // A capture takes 640 fields after its alignment, in every mode: a
    // 320-column picture takes two fields a column.
    if (screen && screen->graphics && screen->width > 0 && session_fields_ >= 0) {
        s.picture_width = screen->width;
        int64_t done = session_fields_ - capture_lead_;
        if (done >= 0) {
            done = std::min<int64_t>(done, 640);
            s.picture_column = (int)(done * screen->width / 640);
            s.percent = (double)done * 100.0 / 640.0;
            double rate = speed_ > 0 ? speed_ : pace_.max ? 0 : pace_.factor;
            if (rate > 0 && done < 640) s.seconds_left = (double)(640 - done) * seconds_of(field) / rate;
        }
    }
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
    bool graphics = machine.video().bios_mode() != 3;
    bool graphics_before = graphics_last_frame_;
    graphics_last_frame_ = graphics;
    if (!card) return false;
    size_t closed = 0;
    for (const sim::CardSession& session : card->sessions()) closed += session.closed;
    if (closed == closed_seen_) return false;
    closed_seen_ = closed;
    // Captures closed in text mode (a calibration) do not count.  One that
    // closed in a graphics mode counts even when text mode is back by this
    // frame: a mode whose picture is saved in no file, or in a small one,
    // sets text mode again within a frame of the capture's end.
    return graphics || graphics_before;
}

void Monitor::frame(sim::Machine& machine, sim::picos time) {
    double v = seconds_of(time);
    if (interrupted()) return;  // nobody is watching any more: run on
    looks_ = 0;
    if (waiting_told_) {
        // The wait is over: the speed is measured afresh from here, the
        // wait being no speed of the machine's.
        waiting_told_ = false;
        speed_wall_ = wall_now();
        speed_virtual_ = v;
    }
    track_session(machine, time);
    bool any = false;
    for (auto& view : views_) any = view->wants_frame() || any;
    if (any) {
        sim::Screen screen = machine.video().screen();
        MonitorStatus status = status_of(machine, time, &screen);
        for (auto& view : views_)
            if (view->wants_frame()) view->show(screen, status);
    }
    bool at_capture_end = pause_at_capture_end_ && capture_closed(machine);
    bool pause = !paused_once_ && ((pause_at_ >= 0 && v >= pause_at_) || at_capture_end);
    if (pause) paused_once_ = true;
    bool by_key = false;
    for (auto& view : views_) by_key = view->pause_pressed() || by_key;
    step_speed();
    if (pause || by_key) {
        // At the capture's end the finished picture, though text mode may
        // be back already.
        sim::Screen screen = at_capture_end ? machine.video().last_graphics_screen() : machine.video().screen();
        hold(machine, screen, by_key && !pause);
    }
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

void Monitor::hold(sim::Machine& machine, const sim::Screen& screen, bool by_key) {
    // Without a view that takes keys nothing could resume: a recording or
    // no view at all goes on at once.
    View* keys = interactive_view();
    if (!keys) return;
    MonitorStatus status = status_of(machine, machine.now(), &screen);
    status.paused = true;
    status.paused_by_key = by_key;
    for (auto& view : views_) view->show(screen, status);
    sim::KeyQueue lost;  // keys typed while the machine stands still are lost
    type_keys_into(&lost);
    for (;;) {
        keys->look_at_input(20);
        lost.clear();
        step_speed();  // the speed can be chosen while it stands still
        if (keys->pause_pressed() || interrupted()) break;
    }
    type_keys_into(run_keys_);
    anchored_ = false;
}

// The views say the program waits for a key (once a wait).
void Monitor::tell_waiting() {
    if (waiting_told_) return;
    waiting_told_ = true;
    sim::Machine* machine = sim::Machine::active();
    if (!machine) return;
    sim::Screen screen = machine->video().screen();
    MonitorStatus status = status_of(*machine, machine->now(), &screen);
    status.waiting = true;
    for (auto& view : views_)
        if (view->interactive()) view->show(screen, status);
}

void Monitor::type_keys_into(sim::KeyQueue* keys) {
    for (auto& view : views_) view->type_keys_into(keys);
}

void Monitor::idle() { ::usleep(1000); }  // a person is typing: do not spin the host

void Monitor::begin(sim::KeyQueue& keys) {
    run_keys_ = &keys;
    type_keys_into(run_keys_);
    sim::terminal_raw_mode();  // when standard input is a terminal
}

void Monitor::end() {
    sim::restore_terminal();
    run_keys_ = nullptr;
    type_keys_into(nullptr);  // keys typed now are for no program
}

sim::KeyFeed::Fetch Monitor::fetch(sim::KeyQueue& keys, bool wait) {
    if (run_keys_ != &keys) {
        run_keys_ = &keys;
        type_keys_into(run_keys_);
    }
    View* view = interactive_view();
    // A program that looks at the keyboard again and again, with no frame
    // of virtual time between, is waiting for a person (the driver's wait
    // is such a loop); a capture's single look on its way is not.
    if (!wait && ++looks_ == WAITING_LOOKS) tell_waiting();
    const size_t before = keys.size();
    auto seen = [&](bool open) { return keys.size() > before ? typed : open ? none : ended; };
    for (;;) {
        if (view && !view->look_at_input(0)) return seen(false);
        if (keys.size() > before) return typed;
        unsigned char c;
        if (terminal_keys_ && sim::terminal_key(c, false)) {
            keys.type(c);
            return typed;
        }
        if (!wait || interrupted()) return none;
        // A wait for a person: the pace starts again once the key is in.
        anchored_ = false;
        tell_waiting();
        if (view) {
            const bool open = view->look_at_input(15);
            if (!open || keys.size() > before) return seen(open);
        } else if (terminal_keys_) {
            if (sim::terminal_key(c, true)) {
                keys.type(c);
                return typed;
            }
        } else {
            return none;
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

bool Monitor::finish(sim::Machine& machine, const EndNote& note, std::string& error) {
    // A program that set text mode and ended within a frame of its
    // capture's end (a Super VGA mode saves no file) still stands still on
    // the finished picture first.
    // A run the person ended (at a view, or by a signal the machine has
    // already taken and so no longer shows as caught) keeps nothing.
    bool ended_by_person = interrupted() || machine.interrupt_taken();
    if (pause_at_capture_end_ && !paused_once_ && !ended_by_person && capture_closed(machine)) {
        paused_once_ = true;
        hold(machine, machine.video().last_graphics_screen(), false);
    }
    sim::Screen screen = machine.video().screen();
    MonitorStatus status = status_of(machine, machine.now(), nullptr);
    status.ended = true;
    status.wall_seconds = wall_now() - wall_start_;
    status.end_line = note.line;
    status.not_saved = note.not_saved;
    // The last picture the adapter showed before text mode came back: a
    // person watched it being made, and the run's end is no reason to take
    // it away.  A run the person ended keeps nothing on the screen.
    sim::Screen held = machine.video().last_graphics_screen();
    bool holding = held.graphics && !ended_by_person;
    MonitorStatus held_status = status;
    held_status.held = true;
    held_status.mode = held.mode;
    for (auto& view : views_) {
        // The run's last moment (a recording's last frame of text), then
        // the held picture; a view that takes keys goes to the picture
        // straight.
        if (!holding || !view->interactive()) view->show(screen, status);
        if (holding) view->show(held, held_status);
    }
    View* keys = interactive_view();
    if (keys && !ended_by_person && hold_.kind != Hold::none) {
        if (!holding) {
            // No picture, only text: the line goes over the screen as it is.
            MonitorStatus s = status;
            s.held = true;
            for (auto& view : views_)
                if (view->interactive()) view->show(screen, s);
        }
        // A key typed from now on ends the hold; keys typed for the program
        // and never read by it stay in the machine's keyboard and do not
        // (nor does a view whose input has ended wait at all).
        sim::KeyQueue typed;
        type_keys_into(&typed);
        double until = hold_.kind == Hold::seconds ? wall_now() + hold_.seconds_of_wall : -1;
        for (;;) {
            if (!keys->look_at_input(20) || !typed.empty() || keys->pause_pressed() || interrupted()) break;
            keys->speed_steps();  // nothing runs any more
            if (until >= 0 && wall_now() >= until) break;
        }
        type_keys_into(nullptr);
    }
    bool ok = true;
    for (auto& view : views_) {
        std::string e;
        if (!view->finish(e)) {
            ok = false;
            if (error.empty()) error = e;
        }
    }
    return ok;
}
