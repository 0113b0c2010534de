// The web page's entry: lumisim's command line run in the browser, the
// simulated PC's monitor on the page's canvas, the page's keys at the
// machine's keyboard.
//
// The page (page.js) calls lumi_run() with the command line it made from
// its form; the run is the same frontend_main() as on the host, with the
// canvas as its window.  The files live in the browser's memory (MEMFS):
// the drive C: is the folder /c, the report and the screenshot go to /out,
// pictures the person chose to /scenes; the page reads them when the run
// has ended.  The run waits (pacing, a key, a frame drawn) through
// emscripten_sleep, which hands the browser its event loop back.
#include <emscripten.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/frontend.h"
#include "apps/monitor.h"
#include "sim/card.h"
#include "sim/machine.h"

namespace {

// What a frame tells the page beside its picture.
enum class RunState { running = 0, waiting = 1, paused = 2, ended = 3 };

// The page's side of the canvas: it draws `rgba` (width x height, 4 bytes
// a pixel; width 0 for a screen without a picture) and the status: the
// BIOS mode, the picture columns drawn so far (graphics modes), the
// virtual time, the speed lately, what the run is doing, whether the
// picture is the finished one held after the end, a field's length in
// seconds and the card's protocol faults.
EM_JS(void, page_show_frame,
      (const uint8_t* rgba, int width, int height, int mode, int graphics, int drawn, double virtual_seconds,
       double speed, int state, int held, double field_seconds, double faults),
      {
          if (Module.onFrame)
              Module.onFrame(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, {
                  mode: mode,
                  graphics: graphics != 0,
                  drawn: drawn,
                  virtualSeconds: virtual_seconds,
                  speed: speed,
                  state: ["running", "waiting", "paused", "ended"][state],
                  held: held != 0,
                  fieldSeconds: field_seconds,
                  faults: faults,
              });
      });

// What the page has asked of the run that goes on.
struct PageInput {
    std::deque<uint8_t> keys;
    bool stop = false;
    bool pause = false;
};
PageInput input;

// The frames drawn a wall second at most: the browser shows no more.
constexpr double FRAME_MS = 1000.0 / 30 - 1;
// While the program looks for keys, how long it runs on at most before the
// browser has its event loop back (milliseconds).
constexpr double LOOK_MS = 10;
// Looks at the keyboard between two frames that make a wait for a key.
constexpr int WAITING_LOOKS = 10;

double given_back_at = 0;

// Hands the browser its event loop back for `ms` milliseconds at least.
void give_back(int ms) {
    emscripten_sleep(ms);
    given_back_at = emscripten_get_now();
}

// How far the picture on the screen has got: one past the rightmost pixel
// column that holds anything but the colour a mode set clears the screen
// to (index 0).  The capture draws its columns left to right straight into
// video memory, so this is what a person sees of its progress; it is read
// from the adapter's picture alone, as any monitor could.  `known` columns
// are already drawn and not looked at again.
int columns_drawn(const sim::Screen& screen, int known) {
    if (!screen.graphics || screen.index.empty()) return 0;
    for (int x = screen.width - 1; x >= known; --x)
        for (int y = 0; y < screen.height; ++y)
            if (screen.index[(size_t)y * screen.width + x] != 0) return x + 1;
    return known;
}

class CanvasView : public View {
public:
    bool wants_frame() override { return emscripten_get_now() - shown_at_ >= FRAME_MS; }

    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        if (sim::Machine* machine = sim::Machine::active()) machine_ = machine;
        if (status.ended && machine_) {
            // The run is over and the driver has set text mode again: the
            // monitor keeps the last picture the adapter showed, the one a
            // person watched being made, until the page closes it.
            sim::Screen held = machine_->video().last_graphics_screen();
            machine_ = nullptr;
            if (held.graphics) {
                draw(held, status, RunState::ended, true);
                return;
            }
        }
        draw(screen, status, status.ended ? RunState::ended : status.paused ? RunState::paused : RunState::running,
             false);
    }

    void type_keys_into(sim::KeyQueue* keys) override { keys_ = keys; }

    bool look_at_input(int wait_ms) override {
        // The page's keys come in only while the browser has its event
        // loop: a look gives it back when it last had it a while ago (a
        // program looks again and again while it waits for a person).
        if (input.keys.empty()) {
            if (wait_ms > 0) give_back(wait_ms);
            else if (emscripten_get_now() - given_back_at >= LOOK_MS) give_back(0);
        }
        // A wait for a person lets virtual time crawl, frame times far
        // apart: the screen shows meanwhile as it is now (the summary the
        // program printed before it waits).  A program that looks again
        // and again, with no frame of virtual time between, is waiting
        // for a key; a capture's single look on its way is not.
        if (input.keys.empty()) ++looks_;
        if (input.keys.empty() && wants_frame()) show_now(looks_ >= WAITING_LOOKS);
        // The page's keys wait in `input` for the run's next look (they
        // arrive between two of its steps); then they join the keyboard.
        for (; !input.keys.empty(); input.keys.pop_front())
            if (keys_) keys_->type(input.keys.front());
        return true;
    }
    bool interactive() const override { return true; }
    bool interrupted() const override { return input.stop; }
    bool pause_pressed() override {
        bool pressed = input.pause;
        input.pause = false;
        return pressed;
    }

private:
    void show_now(bool waiting) {
        sim::Machine* machine = sim::Machine::active();
        if (!machine) return;
        machine_ = machine;
        last_status_.mode = machine->video().bios_mode();
        last_status_.virtual_seconds = (double)machine->now() / (double)sim::PS_PER_S;
        if (sim::Card* card = machine->card()) last_status_.faults = card->fault_count();
        RunState state = last_status_.paused ? RunState::paused : waiting ? RunState::waiting : RunState::running;
        draw(machine->video().screen(), last_status_, state, false);
    }

    void draw(const sim::Screen& screen, const MonitorStatus& status, RunState state, bool held) {
        last_status_ = status;
        looks_ = 0;
        int w = screen.rgb.empty() ? 0 : screen.width, h = screen.rgb.empty() ? 0 : screen.height;
        // A new mode is a new picture: its progress starts again.
        if (screen.mode != drawn_mode_ || !screen.graphics) drawn_ = 0;
        drawn_mode_ = screen.mode;
        drawn_ = columns_drawn(screen, drawn_);
        rgba_.resize((size_t)w * h * 4);
        for (size_t i = 0, n = (size_t)w * h; i < n; ++i) {
            rgba_[i * 4] = screen.rgb[i * 3];
            rgba_[i * 4 + 1] = screen.rgb[i * 3 + 1];
            rgba_[i * 4 + 2] = screen.rgb[i * 3 + 2];
            rgba_[i * 4 + 3] = 255;
        }
        if (machine_)
            field_seconds_ = (double)sim::signal_timing(machine_->config().signal.standard).field / (double)sim::PS_PER_S;
        page_show_frame(rgba_.data(), w, h, screen.mode, screen.graphics ? 1 : 0, drawn_, status.virtual_seconds,
                        status.speed, (int)state, held ? 1 : 0, field_seconds_, (double)status.faults);
        // The browser draws the canvas and takes the page's events only
        // when the run gives it the event loop back.
        give_back(0);
        shown_at_ = emscripten_get_now();
    }

    double shown_at_ = -1e9;
    MonitorStatus last_status_;
    std::vector<uint8_t> rgba_;
    // The machine of the run, kept from its frames for the last one, which
    // the monitor shows once the run has returned.
    sim::Machine* machine_ = nullptr;
    sim::KeyQueue* keys_ = nullptr;  // where the page's keys go
    int drawn_ = 0, drawn_mode_ = -1;
    int looks_ = 0;  // looks at the keyboard that found none since the last frame
    double field_seconds_ = 0;
};

void fresh_folder(const char* path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path, ignored);
}

}  // namespace

// The canvas is the window of the front end's --display; the terminal view
// and recordings are host programs' (they need the terminal, FFmpeg).
std::unique_ptr<View> open_window(std::string&) { return std::make_unique<CanvasView>(); }
bool window_available() { return true; }
bool terminal_view_available() { return false; }
std::unique_ptr<View> open_terminal_view(std::string& error) {
    error = "the terminal view is not in the web page";
    return nullptr;
}
std::unique_ptr<View> open_recording(const std::string&, std::string& error) {
    error = "recordings are not made in the web page";
    return nullptr;
}

extern "C" {

// Runs lumisim with these arguments (one a line, without the program's
// name) on a fresh drive C: (/c) and /out; returns the exit status.
EMSCRIPTEN_KEEPALIVE int lumi_run(const char* lines) {
    input = PageInput{};
    fresh_folder("/c");
    fresh_folder("/out");
    std::vector<std::string> args{"lumisim"};
    std::string text = lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start || end < text.size()) args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = frontend_main((int)args.size(), argv.data(), true);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// A key typed on the page: the byte the PC's BIOS gives for it.
EMSCRIPTEN_KEEPALIVE void lumi_key(int byte) { input.keys.push_back((uint8_t)byte); }
// The page's Stop button: the run ends as an interrupted run.
EMSCRIPTEN_KEEPALIVE void lumi_stop() { input.stop = true; }
// The page's Pause button: stops or resumes the machine.
EMSCRIPTEN_KEEPALIVE void lumi_pause() { input.pause = true; }
// The page's speed control, turned during a run: `factor` times the card's
// pace, or as fast as it goes for 0.
EMSCRIPTEN_KEEPALIVE void lumi_speed(double factor) {
    Monitor* monitor = Monitor::running();
    if (!monitor) return;
    Pace pace;
    pace.max = !(factor > 0);
    if (factor > 0) pace.factor = factor;
    monitor->set_pace(pace);
}

}  // extern "C"
