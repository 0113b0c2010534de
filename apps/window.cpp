// The monitor in a window (SDL2): the adapter's picture stretched to a 4:3
// area in the middle of the window as a monitor stretches every mode, each
// pixel a sharp block; the status line in the title; the keys typed in the
// window as the PC's BIOS gives them.
//
// The picture is scaled here, nearest neighbour, into the window's own
// surface: no renderer, no filtering, the same pixels on every host.
//
// The keys an emulator's users expect are the window's own and never reach
// the program: Alt+Enter (fullscreen), Ctrl+F5 (the screen as a PNG),
// Ctrl+F11 and Ctrl+F12 (slower, faster) and Pause.
#include <SDL.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "apps/monitor.h"
#include "apps/window_title.h"
#include "sim/cp437.h"
#include "sim/font.h"

namespace {

// The window's surface is blitted by SDL itself, with no graphics library
// behind it: the picture is scaled here already, and a software surface
// is all it needs.
void prefer_software_surface() { SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); }

// Starts SDL's video; false with `error` set when it cannot reach a display
// server.  SDL falls back to its offscreen or dummy driver when the X or
// Wayland server named is not there (a stale DISPLAY): a window there is
// never seen, so it counts as none.  With only DISPLAY named, X11 is the
// one driver tried: Wayland's, tried after it, would only print its own
// complaint about the session.
bool start_video(std::string& error) {
    prefer_software_surface();
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool named_x = x && *x, named_wayland = wayland && *wayland;
    if (named_x && !named_wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");  // SDL_VIDEODRIVER still rules
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const char* driver = started ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    error = "cannot open a window: no display server answers at";
    if (named_x) error += std::string(" DISPLAY=") + x;
    if (named_wayland) error += std::string(named_x ? " or" : "") + " WAYLAND_DISPLAY=" + wayland;
    if (!started) error += std::string(" (") + SDL_GetError() + ")";
    return false;
}

// Presents a wall second at most, and how often the window's events are
// looked at while the machine runs.
constexpr double FRAME_INTERVAL = 1.0 / 60;
constexpr double EVENT_INTERVAL = 0.005;

const char TITLE_PREFIX[] = "Lumigrab \xE2\x80\x94 ";  // an em dash

// How long a notice (a saved screen, a new speed) stays in the title.
constexpr double NOTICE_SECONDS = 4;

// The window's key that saves the screen, as the held picture's line names it.
const char SAVE_KEY[] = "Ctrl+F5";

// The free name the next saved screen takes in the current folder, created
// there (so that no other file is ever overwritten); -1 when none is free.
int create_screen_file(std::string& name) {
    for (int n = 1; n <= 9999; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "lumigrab-%04d.png", n);
        int fd = ::open(text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            name = text;
            return fd;
        }
    }
    name = "lumigrab-9999.png";
    errno = EEXIST;
    return -1;
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), (const uint8_t*)data, (const uint8_t*)data + size);
}

// The adapter's picture, as it is (every pixel once, as --screenshot saves
// it), as a PNG under the next free name; what happened, for the title.
std::string save_screen(const std::vector<uint8_t>& rgb, int width, int height) {
    if (width <= 0 || height <= 0) return "nothing on the screen to save";
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(append_bytes, &png, width, height, 3, rgb.data(), width * 3))
        return "cannot make a PNG of the screen";
    std::string name;
    int fd = create_screen_file(name);
    if (fd < 0) return "cannot save " + name + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < png.size()) {
        ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string e = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(name.c_str());  // half a picture is no use to anyone
            return "cannot save " + name + ": " + e;
        }
        done += (size_t)n;
    }
    if (::close(fd) != 0) {
        std::string e = std::strerror(errno);
        ::unlink(name.c_str());
        return "cannot save " + name + ": " + e;
    }
    char text[96];
    std::snprintf(text, sizeof text, "saved %s (%d \xC3\x97 %d)", name.c_str(), width, height);
    return text;
}

bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The scan code the BIOS gives after a 00h byte for a key without a
// character; 0 for any other key.
uint8_t extended_scan_code(SDL_Scancode key) {
    switch (key) {
    case SDL_SCANCODE_F1: return 0x3B;
    case SDL_SCANCODE_F2: return 0x3C;
    case SDL_SCANCODE_F3: return 0x3D;
    case SDL_SCANCODE_F4: return 0x3E;
    case SDL_SCANCODE_F5: return 0x3F;
    case SDL_SCANCODE_F6: return 0x40;
    case SDL_SCANCODE_F7: return 0x41;
    case SDL_SCANCODE_F8: return 0x42;
    case SDL_SCANCODE_F9: return 0x43;
    case SDL_SCANCODE_F10: return 0x44;
    case SDL_SCANCODE_HOME: return 0x47;
    case SDL_SCANCODE_UP: return 0x48;
    case SDL_SCANCODE_PAGEUP: return 0x49;
    case SDL_SCANCODE_LEFT: return 0x4B;
    case SDL_SCANCODE_RIGHT: return 0x4D;
    case SDL_SCANCODE_END: return 0x4F;
    case SDL_SCANCODE_DOWN: return 0x50;
    case SDL_SCANCODE_PAGEDOWN: return 0x51;
    case SDL_SCANCODE_INSERT: return 0x52;
    case SDL_SCANCODE_DELETE: return 0x53;
    default: return 0;
    }
}

// The byte of a key with a control character of its own; 0 for others.
uint8_t control_byte(SDL_Keycode key) {
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    default: return 0;
    }
}

// The code page 437 byte of a character typed, or -1 when the PC's code
// page has none for it.
int cp437_byte(uint32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return (int)code_point;
    for (int b = 0x80; b < 0x100; ++b)
        if (sim::CP437_UNICODE[b] == code_point) return b;
    return -1;
}

// The code points of UTF-8 text (SDL's text input is well formed).
std::vector<uint32_t> code_points(const char* text) {
    std::vector<uint32_t> out;
    for (const unsigned char* p = (const unsigned char*)text; *p;) {
        uint32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) c &= 0x3F >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        out.push_back(c);
    }
    return out;
}

// UTF-8 text in the PC's font, which lacks a few of the marks a line
// uses: the multiplication sign is an x, the dash a hyphen.
std::string pc_text(const std::string& text) {
    std::string out;
    for (uint32_t c : code_points(text.c_str())) {
        int b = c == 0xD7 ? 'x' : c == 0x2014 ? '-' : cp437_byte(c);
        out += (char)(b < 0 ? '?' : b);
    }
    return out;
}

class Window : public View {
public:
    ~Window() override {
        if (window_) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool open(std::string& error) {
        if (!display_named()) {
            error = "cannot open a window: no display server (neither DISPLAY nor WAYLAND_DISPLAY is set)";
            return false;
        }
        if (!start_video(error)) return false;
        video_ = true;
        int w = 960, h = 720;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            // Room for the window's frame and title bar besides.
            int k = std::min((usable.w - 16) / 320, (usable.h - 48) / 240);
            k = std::clamp(k, 1, 3);
            w = 320 * k;
            h = 240 * k;
        }
        window_ = SDL_CreateWindow((std::string(TITLE_PREFIX) + status_text(status_)).c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE);
        if (!window_) {
            error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        refresh_title();
        draw();
        return true;
    }

    bool wants_frame() override {
        poll_events(false);
        return wall_now() - last_present_ >= FRAME_INTERVAL;
    }

    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        width_ = screen.width;
        height_ = screen.height;
        if (width_ > 0 && height_ > 0 && screen.rgb.size() == (size_t)width_ * height_ * 3) {
            rgb_ = screen.rgb;
        } else {
            width_ = height_ = 0;  // a text screen not drawn: black
            rgb_.clear();
        }
        status_ = status;
        refresh_title();
        draw();
        poll_events(true);
    }

    void type_keys_into(sim::KeyQueue* keys) override { keys_ = keys; }

    bool look_at_input(int wait_ms) override {
        const uint64_t before = typed_;
        poll_events(true);
        if (typed_ == before && wait_ms > 0 && !interrupted_) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, wait_ms)) {
                handle(e);
                poll_events(true);
            }
        }
        return true;
    }

    bool interactive() const override { return true; }
    bool interrupted() const override { return interrupted_; }

    bool pause_pressed() override {
        poll_events(false);
        bool pressed = pause_;
        pause_ = false;
        return pressed;
    }

    int speed_steps() override {
        poll_events(false);
        int steps = speed_steps_;
        speed_steps_ = 0;
        return steps;
    }

    void notice(const std::string& text) override {
        notice_ = text;
        notice_until_ = wall_now() + NOTICE_SECONDS;
        refresh_title();
    }

private:
    // Looks at the window's events; unless `now`, at most every
    // EVENT_INTERVAL, so that a run at full speed does not spend its time
    // asking the window system.
    void poll_events(bool now) {
        double t = wall_now();
        if (!now && t - last_events_ < EVENT_INTERVAL) return;
        last_events_ = t;
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e);
        refresh_title();
        if (redraw_) draw();
    }

    // The status line, and the latest notice while it is fresh; over the
    // held picture, what became of it first.
    void refresh_title() {
        std::string title = std::string(TITLE_PREFIX) + status_text(status_);
        if (status_.held) title = std::string(TITLE_PREFIX) + held_line(status_, SAVE_KEY) + "  " + status_text(status_);
        if (!notice_.empty() && wall_now() < notice_until_) title += "  " + notice_;
        if (title != title_) {
            title_ = title;
            set_window_title(window_, title_.c_str());
        }
    }

    // The window's own keys; true when the key was one of them.
    bool emulator_key(const SDL_Keysym& k, bool repeat) {
        bool ctrl = (k.mod & KMOD_CTRL) != 0, alt = (k.mod & KMOD_ALT) != 0;
        if (alt && !ctrl && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) {
            if (!repeat) {
                bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
                SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                redraw_ = true;
            }
            return true;
        }
        if (!ctrl) return false;
        switch (k.scancode) {
        case SDL_SCANCODE_F5:
            if (!repeat) notice(save_screen(rgb_, width_, height_));
            return true;
        // A key held down steps once, not at the keyboard's repeat rate.
        case SDL_SCANCODE_F11: speed_steps_ -= !repeat; return true;
        case SDL_SCANCODE_F12: speed_steps_ += !repeat; return true;
        default: return false;
        }
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT: interrupt(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) interrupt();
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                redraw_ = true;
            break;
        case SDL_TEXTINPUT:
            for (uint32_t c : code_points(e.text.text)) {
                int b = cp437_byte(c);
                if (b >= 0) type((uint8_t)b);
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& k = e.key.keysym;
            bool ctrl = (k.mod & KMOD_CTRL) != 0;
            if (emulator_key(k, e.key.repeat != 0)) {
                // the window's, not the program's
            } else if (k.scancode == SDL_SCANCODE_PAUSE) {
                if (ctrl) interrupt();  // Ctrl-Break
                else pause_ = true;
            } else if (ctrl && k.sym == SDLK_c) {
                interrupt();
            } else if (ctrl && k.sym >= SDLK_a && k.sym <= SDLK_z) {
                type((uint8_t)(k.sym - SDLK_a + 1));  // Ctrl-A is 01h
            } else if (uint8_t b = control_byte(k.sym)) {
                type(b);
            } else if (uint8_t scan = extended_scan_code(k.scancode)) {
                type(0);
                type(scan);
            }
            break;
        }
        default: break;
        }
    }

    // A key for the program, straight into the keyboard's queue.
    void type(uint8_t key) {
        ++typed_;
        if (keys_) keys_->type(key);
    }

    // The person's interrupt: the keys typed ahead are dropped.
    void interrupt() {
        interrupted_ = true;
        if (keys_) keys_->clear();
    }

    // The picture into the window's surface: the 4:3 area that fits,
    // centred, black around it; each window pixel takes the adapter pixel
    // under its centre.
    void draw() {
        redraw_ = false;
        last_present_ = wall_now();
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        int ww = surface->w, wh = surface->h;
        int rw = std::min(ww, wh * 4 / 3), rh = rw * 3 / 4;
        if (width_ > 0 && rw > 0 && rh > 0) {
            int rx = (ww - rw) / 2, ry = (wh - rh) / 2;
            if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
            std::vector<uint32_t> row_pixels(rw);
            std::vector<int> source_x(rw);
            for (int d = 0; d < rw; ++d) source_x[d] = (int)(((int64_t)2 * d + 1) * width_ / (2 * (int64_t)rw));
            // The surface's own pixel values of the adapter's colours, a
            // row at a time.
            std::vector<uint32_t> mapped(width_);
            int last_y = -1;
            for (int d = 0; d < rh; ++d) {
                int y = (int)(((int64_t)2 * d + 1) * height_ / (2 * (int64_t)rh));
                if (y != last_y) {
                    const uint8_t* src = &rgb_[(size_t)y * width_ * 3];
                    for (int x = 0; x < width_; ++x)
                        mapped[x] = SDL_MapRGB(surface->format, src[3 * x], src[3 * x + 1], src[3 * x + 2]);
                    for (int i = 0; i < rw; ++i) row_pixels[i] = mapped[source_x[i]];
                    last_y = y;
                }
                uint8_t* line = (uint8_t*)surface->pixels + (size_t)(ry + d) * surface->pitch;
                if (surface->format->BytesPerPixel == 4) {
                    std::memcpy(line + (size_t)rx * 4, row_pixels.data(), (size_t)rw * 4);
                } else {
                    for (int i = 0; i < rw; ++i) {
                        uint8_t* p = line + (size_t)(rx + i) * surface->format->BytesPerPixel;
                        std::memcpy(p, &row_pixels[i], surface->format->BytesPerPixel);  // little-endian hosts
                    }
                }
            }
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        }
        if (status_.paused_by_key) draw_label(surface, "Paused", rw, rh, false);
        if (status_.held) draw_label(surface, pc_text(held_line(status_, SAVE_KEY)).c_str(), rw, rh, true);
        SDL_UpdateWindowSurface(window_);
    }

    // A label in the PC's own font, white on black, at the top of the
    // picture's area (or its bottom), its dots as large as the picture's
    // height allows (3 x 3 in the window as it opens) and the label's
    // width leaves them.
    void draw_label(SDL_Surface* surface, const char* text, int rw, int rh, bool bottom) {
        int n = (int)std::strlen(text);
        int scale = std::max(1, std::min({rw / 320, rh / 240, (surface->w - 8) / std::max(1, n * 8 + 8)}));
        int pad = 4 * scale;
        SDL_Rect box = {0, 0, n * 8 * scale + 2 * pad, 16 * scale + 2 * pad};
        box.x = (surface->w - box.w) / 2;
        box.y = bottom ? (surface->h + rh) / 2 - 8 * scale - box.h : (surface->h - rh) / 2 + 8 * scale;
        SDL_FillRect(surface, &box, SDL_MapRGB(surface->format, 0, 0, 0));
        uint32_t white = SDL_MapRGB(surface->format, 255, 255, 255);
        for (int i = 0; i < n; ++i) {
            const uint8_t* glyph = sim::glyph_8x16((uint8_t)text[i]);
            for (int row = 0; row < 16; ++row)
                for (int dot = 0; dot < 8; ++dot) {
                    if (!(glyph[row] & (0x80 >> dot))) continue;
                    SDL_Rect r = {box.x + pad + (i * 8 + dot) * scale, box.y + pad + row * scale, scale, scale};
                    SDL_FillRect(surface, &r, white);
                }
        }
    }

    bool video_ = false;  // SDL's video subsystem is ours to quit
    SDL_Window* window_ = nullptr;
    std::string title_;
    MonitorStatus status_;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> rgb_;
    sim::KeyQueue* keys_ = nullptr;  // where the program's keys go
    uint64_t typed_ = 0;             // keys typed in the window so far
    bool interrupted_ = false, pause_ = false, redraw_ = false;
    int speed_steps_ = 0;
    std::string notice_;
    double notice_until_ = 0;
    double last_present_ = -1, last_events_ = -1;
};

}  // namespace

bool window_available() {
    if (!display_named()) return false;
    // The subsystem stays up for the window that follows: initialising it
    // again would load the display libraries again.
    static const bool available = [] {
        std::string error;
        return start_video(error);
    }();
    return available;
}

std::unique_ptr<View> open_window(std::string& error) {
    auto window = std::make_unique<Window>();
    if (!window->open(error)) return nullptr;
    return window;
}
