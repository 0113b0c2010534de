// The simulated PC's monitor on the host: the views that show it (a
// window, the terminal, a recording), the pacing of virtual time against
// the wall clock, and the person's keys.  A view only looks: it is handed
// the adapter's picture at frame times of virtual time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/watcher.h"

// What the status line says beside the picture.
struct MonitorStatus {
    int mode = 3;            // BIOS mode
    uint64_t fields = 0;     // video fields since power-on
    int column = -1;         // frame column the card is sampling; -1 while it sleeps
    uint64_t faults = 0;     // protocol faults of the card so far
    double speed = 0;        // virtual seconds a wall second, lately
    double virtual_seconds = 0;
    bool paused = false;
    bool paused_by_key = false;  // by the person's pause key, not a --pause-at
    bool ended = false;      // the run is over; the last picture stays
    // The picture in the making, as the card delivers it: its width in
    // columns (0 while no capture is under way), the columns delivered so
    // far (-1 while the capture lines itself up, before its first column)
    // and the seconds of wall time left at the speed of late (-1: unknown).
    int picture_width = 0;
    int picture_column = -1;
    double percent = 0;
    double seconds_left = -1;
    bool waiting = false;    // the program waits for a key
    // The end: the finished picture held, what became of it (the file
    // saved, or the error), and the wall time the run took.
    bool held = false;
    std::string end_line;
    bool not_saved = false;  // a Super VGA picture, which no file keeps
    double wall_seconds = -1;
};

// How long the finished picture stays on the monitor once the program has
// ended: until a key (or the window's closing), a number of wall seconds
// (a key ends it sooner), or not at all.
struct Hold {
    enum Kind { key, seconds, none } kind = none;
    double seconds_of_wall = 0;
};

// What the line over the held picture says: the file saved, or the error
// the program ended with ("" when neither).
struct EndNote {
    std::string line;
    bool not_saved = false;  // the picture is one the driver saves in no file
};

// The line over the held picture as a view shows it, and what ends the
// hold; `save_key` names the view's key that saves the screen, if any.
std::string held_line(const MonitorStatus& status, const char* save_key);

// The wall clock, in seconds from some fixed moment (monotonic).
double wall_now();

// "mode 13h  field 1234  column 200  faults 0  1.00x" and the like;
// `pause_key` names the view's key that resumes a paused machine.
std::string status_text(const MonitorStatus& status, const char* pause_key = "Pause");

// One way of showing the monitor.
class View {
public:
    virtual ~View() = default;
    // Whether the view takes the frame of this moment: a window and the
    // terminal draw at most a few dozen frames a wall second and skip the
    // rest; a recording takes every one.
    virtual bool wants_frame() = 0;
    // The adapter's picture (sim::VideoAdapter::screen()) and the status.
    virtual void show(const sim::Screen& screen, const MonitorStatus& status) = 0;
    // Where the keys typed in the view go, as the view comes to see them
    // (at a look at its input, and as it shows a frame): the keyboard's
    // queue during a run, nowhere (null) else.  The bytes are what the PC's
    // BIOS would give for the key: ASCII, 0Dh for Enter, 1Bh for Esc, 00h
    // then the scan code for a key without one.
    virtual void type_keys_into(sim::KeyQueue* keys) { (void)keys; }
    // Looks at the view's input, the keys typed going where type_keys_into
    // says.  `wait_ms`: how long to wait for input at most (0: only look),
    // meanwhile keeping the view alive (redrawn, answering its window
    // system).  False once the view's input has ended (standard input
    // closed): no key will come any more.
    virtual bool look_at_input(int wait_ms) { (void)wait_ms; return true; }
    // Whether the person can type in the view (a window, the terminal).
    virtual bool interactive() const { return false; }
    // The person closed the view, or typed Ctrl-C or Ctrl-Break in it.
    virtual bool interrupted() const { return false; }
    // The person pressed the view's pause key since the last call.
    virtual bool pause_pressed() { return false; }
    // Steps of the speed asked for since the last call: +1 for each press
    // of the view's faster key, -1 for each of its slower key.
    virtual int speed_steps() { return 0; }
    // A passing message for the person (the speed now asked for).
    virtual void notice(const std::string& text) { (void)text; }
    // The run is over: the view writes what it still holds.  False with
    // `error` set when it could not (a recording that failed).
    virtual bool finish(std::string& error) { (void)error; return true; }
};

// Each returns null with `error` set when the view cannot open.
std::unique_ptr<View> open_window(std::string& error);
std::unique_ptr<View> open_terminal_view(std::string& error);
std::unique_ptr<View> open_recording(const std::string& path, std::string& error);
// Whether a window could open here: a display server is reachable (and
// the window's libraries load).
bool window_available();
// Whether the terminal view's library loads (the view itself needs a
// terminal on standard output besides).
bool terminal_view_available();

// How virtual time follows the wall clock.
struct Pace {
    bool max = true;      // as fast as the machine runs
    double factor = 1;    // else: virtual seconds a wall second
};

// The watcher of a run: it hands frames to the views, paces the run,
// passes on their interrupt, and is the keyboard's feed of the person at
// them (and at the terminal, where standard input is one).
class Monitor : public sim::Watcher, public sim::KeyFeed {
public:
    Monitor(std::vector<std::unique_ptr<View>> views, Pace pace, bool terminal_keys);
    ~Monitor() override;
    // Virtual time at which the machine stands still (the views stay up)
    // until the pause key resumes it; negative: never.
    void pause_at(double virtual_seconds) { pause_at_ = virtual_seconds; }
    // Another pace from now on (a speed control turned during the run).
    void set_pace(Pace pace) {
        pace_ = pace;
        anchored_ = false;
    }
    // The monitor of the run in progress, or null.
    static Monitor* running() { return running_; }
    // Stand still instead at the first frame after the card's capture
    // closed (the select register's 0 on the bus) while a graphics mode was
    // on: the finished picture on the screen, before the program goes on.
    void pause_at_capture_end() { pause_at_capture_end_ = true; }
    // How the finished picture is held at the end (none by default).
    void hold_at_end(Hold hold) { hold_ = hold; }
    // The fields a capture's alignment takes on the card before the
    // picture's first column, as the command line sets them (the
    // horizontal centering, and the field some modes let pass): the
    // picture's progress is the card's fields past these.
    void capture_lead(int fields) { capture_lead_ = fields; }
    void frame(sim::Machine& machine, sim::picos time) override;
    bool interrupted() const override;
    // The person's keys, as the machine's keyboard asks for them.
    Fetch fetch(sim::KeyQueue& keys, bool wait) override;
    void idle() override;
    void begin(sim::KeyQueue& keys) override;
    void end() override;
    // The run has ended: the views show the last picture the adapter
    // showed (the finished one) with `note` over it, hold it as
    // hold_at_end says (a recording keeps it for two seconds), and finish.
    bool finish(sim::Machine& machine, const EndNote& note, std::string& error);
    bool finish(sim::Machine& machine, std::string& error) { return finish(machine, EndNote{}, error); }

private:
    void pace(double virtual_seconds);
    void hold(sim::Machine& machine, const sim::Screen& screen, bool by_key);
    void track_session(sim::Machine& machine, sim::picos time);
    void tell_waiting();
    void step_speed();
    View* interactive_view() const;
    // The views' keys go into `keys` from now on (null: nowhere).
    void type_keys_into(sim::KeyQueue* keys);
    bool capture_closed(sim::Machine& machine);
    // The status at `time`; with the screen shown, the picture's progress.
    MonitorStatus status_of(sim::Machine& machine, sim::picos time, const sim::Screen* screen);

    std::vector<std::unique_ptr<View>> views_;
    Pace pace_;
    bool terminal_keys_;
    sim::KeyQueue* run_keys_ = nullptr;  // the keyboard's queue, while a run takes the person's keys
    static inline Monitor* running_ = nullptr;
    double pause_at_ = -1;
    bool pause_at_capture_end_ = false;
    size_t closed_seen_ = 0;          // captures the card had closed by the last frame
    bool graphics_last_frame_ = false;  // the last frame showed a graphics mode
    bool paused_once_ = false;
    Hold hold_;
    int capture_lead_ = 102;
    // The card's capture session as the frames see it: which session, and
    // its fields so far (the card's sweep since it woke, followed across
    // the 640 columns it cycles through).
    size_t session_count_ = 0;
    int64_t session_fields_ = -1;
    int last_sweep_ = -1;
    double wall_start_ = 0;
    int looks_ = 0;              // looks at the keyboard since the last frame
    bool waiting_told_ = false;  // the views were told the program waits
    // Pacing: virtual time `anchor_virtual_` was due at wall `anchor_wall_`.
    double anchor_virtual_ = 0, anchor_wall_ = 0;
    bool anchored_ = false;
    // The speed shown: virtual and wall time over the last second or so.
    double speed_virtual_ = 0, speed_wall_ = 0, speed_ = 0;
};
