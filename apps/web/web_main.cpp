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

// The page's side of the canvas: it draws `rgba` (width x height, 4 bytes
// a pixel; width 0 for a screen without a picture) and the status line.
EM_JS(void, page_show_frame, (const uint8_t* rgba, int width, int height, const char* status, int ended), {
    if (Module.onFrame) Module.onFrame(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height,
                                       UTF8ToString(status), ended != 0);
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

double given_back_at = 0;

// Hands the browser its event loop back for `ms` milliseconds at least.
void give_back(int ms) {
    emscripten_sleep(ms);
    given_back_at = emscripten_get_now();
}

class CanvasView : public View {
public:
    bool wants_frame() override { return emscripten_get_now() - shown_at_ >= FRAME_MS; }

    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        last_status_ = status;
        int w = screen.rgb.empty() ? 0 : screen.width, h = screen.rgb.empty() ? 0 : screen.height;
        rgba_.resize((size_t)w * h * 4);
        for (size_t i = 0, n = (size_t)w * h; i < n; ++i) {
            rgba_[i * 4] = screen.rgb[i * 3];
            rgba_[i * 4 + 1] = screen.rgb[i * 3 + 1];
            rgba_[i * 4 + 2] = screen.rgb[i * 3 + 2];
            rgba_[i * 4 + 3] = 255;
        }
        page_show_frame(rgba_.data(), w, h, status_text(status, "Pause").c_str(), status.ended);
        // The browser draws the canvas and takes the page's events only
        // when the run gives it the event loop back.
        give_back(0);
        shown_at_ = emscripten_get_now();
    }

    bool key(uint8_t& key, int wait_ms) override {
        // The page's keys come in only while the browser has its event
        // loop: a look gives it back when it last had it a while ago (a
        // program looks again and again while it waits for a person).
        if (input.keys.empty()) {
            if (wait_ms > 0) give_back(wait_ms);
            else if (emscripten_get_now() - given_back_at >= LOOK_MS) give_back(0);
        }
        // A wait for a person lets virtual time crawl, frame times far
        // apart: the screen shows meanwhile as it is now (the summary the
        // program printed before it waits).
        if (input.keys.empty() && wants_frame()) show_now();
        if (input.keys.empty()) return false;
        key = input.keys.front();
        input.keys.pop_front();
        return true;
    }
    bool interactive() const override { return true; }
    void show_now() {
        sim::Machine* machine = sim::Machine::active();
        if (!machine) return;
        last_status_.mode = machine->video().bios_mode();
        last_status_.fields = machine->now() / sim::signal_timing(machine->config().signal.standard).field;
        if (sim::Card* card = machine->card()) {
            last_status_.column = card->frame_column(machine->now());
            last_status_.faults = card->fault_count();
        }
        show(machine->video().screen(), last_status_);
    }
    bool interrupted() const override { return input.stop; }
    bool pause_pressed() override {
        bool pressed = input.pause;
        input.pause = false;
        return pressed;
    }

private:
    double shown_at_ = -1e9;
    MonitorStatus last_status_;
    std::vector<uint8_t> rgba_;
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
