// The simulated PC's monitor in the terminal: text modes as text in their
// attribute colours, pictures in half blocks (chafa scales them), on the
// terminal's alternate screen with a status line at the bottom; the
// terminal's keys as the PC's keyboard.
#include <chafa.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/monitor.h"
#include "sim/cp437.h"
#include "host/terminal.h"

namespace {

volatile sig_atomic_t resized = 1;
void on_resize(int) { resized = 1; }


// At most this many frames a wall second reach the terminal.
constexpr double FRAME_INTERVAL = 1.0 / 30;
// How long the rest of a key's escape sequence may take to arrive before
// an Esc counts as the Esc key on its own.
constexpr int ESCAPE_WAIT_MS = 30;

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_P = 0x10;  // the pause key: the driver never asks for it
constexpr uint8_t ESC = 0x1B;

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

// How many colours the terminal takes: 24-bit, the 256-colour palette, or
// only the 16 colours of the oldest terminals (the Linux console).
enum class Colours { direct, palette256, palette16 };

Colours terminal_colours() {
    const char* colorterm = std::getenv("COLORTERM");
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return Colours::direct;
    // chafa's terminal database knows which terminals lack the palette;
    // anything it does not know is given the 256 colours, as almost every
    // terminal in use (tmux and screen among them) has them.
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environ);
    bool palette = !info || chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FG_256);
    if (info) chafa_term_info_unref(info);
    return palette ? Colours::palette256 : Colours::palette16;
}

int square(int v) { return v * v; }

// The nearest of the 256-colour palette's colour cube and grey ramp
// (16-255; 0-15 are each terminal's own choice, so never used).  The cube
// is six levels a channel, and the nearest point of it is the nearest
// level of each channel; the ramp is 24 greys from 8 to 238, and its
// nearest is the one nearest the mean.  Distances are plain RGB.
int nearest_palette_colour(int r, int g, int b) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
        return best;
    };
    int ri = level(r), gi = level(g), bi = level(b);
    auto distance = [&](int cr, int cg, int cb) { return square(cr - r) + square(cg - g) + square(cb - b); };
    int cube = 16 + 36 * ri + 6 * gi + bi;
    int cube_distance = distance(levels[ri], levels[gi], levels[bi]);
    int grey = ((r + g + b) / 3 - 8 + 5) / 10;
    grey = grey < 0 ? 0 : grey > 23 ? 23 : grey;
    int v = 8 + 10 * grey;
    return distance(v, v, v) < cube_distance ? 232 + grey : cube;
}

// The 16 colours as the PC's own text modes show them, which is also how
// the Linux console shows them: attribute colours land on themselves.
// Index i is the terminal's colour i (0 black, 1 red, ... 8-15 bright).
const uint8_t ANSI16[16][3] = {
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

int nearest_ansi16(int r, int g, int b) {
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        int d = square(ANSI16[i][0] - r) + square(ANSI16[i][1] - g) + square(ANSI16[i][2] - b);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// The SGR sequence that sets the foreground or background nearest to an
// RGB colour in what the terminal takes.
void append_colour(std::string& out, Colours colours, bool foreground, int r, int g, int b) {
    char sgr[32];
    if (colours == Colours::direct) {
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;2;%d;%d;%dm", foreground ? 38 : 48, r, g, b);
    } else if (colours == Colours::palette256) {
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;5;%dm", foreground ? 38 : 48, nearest_palette_colour(r, g, b));
    } else {
        // 30-37 and 40-47, the bright ones 90-97 and 100-107.
        int i = nearest_ansi16(r, g, b);
        std::snprintf(sgr, sizeof sgr, "\x1b[%dm", (foreground ? 30 : 40) + (i < 8 ? i : 60 + i - 8));
    }
    out += sgr;
}

// Keys of the terminal's escape sequences as the PC's scan codes.
int scan_code_of_csi(int number, uint8_t final) {
    switch (final) {
    case 'A': return 0x48;  // up
    case 'B': return 0x50;  // down
    case 'C': return 0x4D;  // right
    case 'D': return 0x4B;  // left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P': return 0x3B;  // F1-F4 (ESC [ 1 ; m P with a modifier)
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    case '~':
        switch (number) {
        case 1: case 7: return 0x47;  // Home
        case 2: return 0x52;          // Insert
        case 3: return 0x53;          // Delete
        case 4: case 8: return 0x4F;  // End
        case 5: return 0x49;          // Page Up
        case 6: return 0x51;          // Page Down
        case 11: return 0x3B;         // F1-F5
        case 12: return 0x3C;
        case 13: return 0x3D;
        case 14: return 0x3E;
        case 15: return 0x3F;
        case 17: return 0x40;  // F6-F10
        case 18: return 0x41;
        case 19: return 0x42;
        case 20: return 0x43;
        case 21: return 0x44;
        case 23: return 0x85;  // F11, F12
        case 24: return 0x86;
        }
    }
    return -1;
}

int scan_code_of_ss3(uint8_t final) {
    switch (final) {
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    }
    return scan_code_of_csi(0, final);
}

class TerminalView : public View {
public:
    TerminalView() {
        colours_ = terminal_colours();
        sim::terminal_raw_mode(false);  // when standard input is a terminal
        struct sigaction sa = {};
        sa.sa_handler = on_resize;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, nullptr);
        resized = 1;
        sim::enter_alternate_screen();
        symbols_ = chafa_symbol_map_new();
        chafa_symbol_map_add_by_range(symbols_, 0x2580, 0x2580);  // ▀: upper half the foreground
    }

    ~TerminalView() override {
        close();
        if (canvas_) chafa_canvas_unref(canvas_);
        chafa_symbol_map_unref(symbols_);
    }

    bool wants_frame() override { return resized || wall_now() - last_frame_ >= FRAME_INTERVAL; }

    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        if (closed_) return;
        last_frame_ = wall_now();
        read_keys(0);
        last_screen_ = screen;
        last_status_ = status;
        draw();
    }

    void type_keys_into(sim::KeyQueue* keys) override { keys_ = keys; }

    bool look_at_input(int wait_ms) override {
        // The terminal's keys one by one, as during the run, also while the
        // finished picture is held after it (the run gives the terminal its
        // modes back as it ends).
        if (!closed_) sim::terminal_raw_mode(false);
        read_keys(wait_ms);
        if (resized && !closed_) draw();
        // Standard input that has ended (not a terminal): Enter answers
        // every look and wait from now on, as for an exhausted stream of
        // keys.
        return !input_ended_;
    }

    bool interactive() const override { return true; }
    bool interrupted() const override { return interrupted_; }
    bool pause_pressed() override {
        bool p = pause_;
        pause_ = false;
        return p;
    }

    bool finish(std::string& error) override {
        (void)error;
        close();
        return true;
    }

private:
    void close() {
        if (closed_) return;
        closed_ = true;
        sim::leave_alternate_screen();
        sim::restore_terminal();
    }

    // --- Keys ---------------------------------------------------------

    void read_keys(int wait_ms) {
        if (!read_some(wait_ms)) return;
        for (;;) {
            size_t used = decode(false);
            input_.erase(input_.begin(), input_.begin() + (long)used);
            if (input_.empty()) return;
            // What is left is the start of an escape sequence: its rest
            // follows at once, or the Esc was the Esc key.
            if (read_some(ESCAPE_WAIT_MS)) continue;
            used = decode(true);
            input_.erase(input_.begin(), input_.begin() + (long)used);
            return;
        }
    }

    bool read_some(int wait_ms) {
        uint8_t bytes[256];
        size_t n = sim::terminal_read(bytes, sizeof bytes, wait_ms, input_ended_);
        input_.insert(input_.end(), bytes, bytes + n);
        return n > 0;
    }

    // Turns the bytes read into keys, as far as they are whole; with
    // `all`, an unfinished escape sequence is an Esc and the bytes after it.
    size_t decode(bool all) {
        size_t i = 0;
        while (i < input_.size()) {
            size_t n = decode_sequence(i);
            if (n == 0) {
                if (!all) break;
                byte_key(ESC);
                n = 1;
            }
            i += n;
        }
        return i;
    }

    // The length of the key at input_[i] (0: an escape sequence that has
    // not all arrived yet).
    size_t decode_sequence(size_t i) {
        size_t left = input_.size() - i;
        const uint8_t* p = input_.data() + i;
        if (p[0] != ESC) {
            byte_key(p[0]);
            return 1;
        }
        if (left < 2) return 0;
        if (p[1] == 'O') {
            if (left < 3) return 0;
            scan_key(scan_code_of_ss3(p[2]));
            return 3;
        }
        if (p[1] != '[') {
            byte_key(ESC);  // Esc, then a key of its own (Alt and a key)
            return 1;
        }
        if (left < 3) return 0;
        if (p[2] == '[') {  // the Linux console's F1-F5
            if (left < 4) return 0;
            if (p[3] >= 'A' && p[3] <= 'E') scan_key(0x3B + (p[3] - 'A'));
            return 4;
        }
        int number = 0;
        bool first = true;
        for (size_t j = 2; j < left && j < 24; ++j) {
            uint8_t c = p[j];
            if (c >= 0x40 && c <= 0x7E) {
                scan_key(scan_code_of_csi(number, c));  // modifiers (";5") are dropped
                return j + 1;
            }
            if (c == ';') first = false;
            else if (first && c >= '0' && c <= '9') number = number * 10 + (c - '0');
            else if (c < 0x20 || c > 0x3F) return j;  // not a sequence after all: dropped
        }
        return left >= 24 ? 24 : 0;
    }

    void byte_key(uint8_t c) {
        if (c == CTRL_C) {
            interrupted_ = true;
            return;
        }
        if (c == CTRL_P) {
            pause_ = true;
            return;
        }
        if (c == 0x0A) c = 0x0D;  // Enter
        if (c == 0x7F) c = 0x08;  // Backspace
        type(c);
    }

    void scan_key(int code) {
        if (code < 0) return;  // a key the PC's keyboard does not have
        type(0);
        type((uint8_t)code);
    }

    // A key for the program, straight into the keyboard's queue.
    void type(uint8_t key) {
        if (keys_) keys_->type(key);
    }

    // --- Drawing ------------------------------------------------------

    void colour(std::string& out, bool foreground, int r, int g, int b) {
        append_colour(out, colours_, foreground, r, g, b);
    }

    void draw() {
        if (resized) {
            resized = 0;
            struct winsize ws = {};
            if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
                columns_ = ws.ws_col;
                rows_ = ws.ws_row;
            }
            shown_.assign((size_t)rows_, std::string("\x01"));  // nothing there matches: all rows again
            std::string clear = "\x1b[0m\x1b[2J";
            write_all(clear);
        }
        std::vector<std::string> rows((size_t)rows_, std::string("\x1b[0m\x1b[K"));
        std::string note;
        int cursor_column = -1, cursor_row = -1;
        const sim::Screen& s = last_screen_;
        if (s.graphics && s.width > 0 && s.height > 0 && s.rgb.size() >= (size_t)s.width * s.height * 3) {
            draw_picture(s, rows);
        } else if (!s.graphics && s.columns > 0 && s.rows > 0 && s.cells.size() >= (size_t)s.columns * s.rows * 2) {
            draw_text(s, rows, note);
            if (s.cursor_column >= 0 && s.cursor_row >= 0 && s.cursor_column < columns_ && s.cursor_row < rows_ - 1) {
                cursor_column = s.cursor_column;
                cursor_row = s.cursor_row;
            }
        }
        rows[(size_t)rows_ - 1] = status_line(note);

        std::string out;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r] == shown_[r]) continue;
            char at[32];  // room for any row number
            std::snprintf(at, sizeof at, "\x1b[%zu;1H", r + 1);
            out += at;
            out += rows[r];
            shown_[r] = std::move(rows[r]);
        }
        if (cursor_column >= 0) {
            char at[32];
            std::snprintf(at, sizeof at, "\x1b[%d;%dH\x1b[?25h", cursor_row + 1, cursor_column + 1);
            if (!out.empty() || !cursor_shown_ || cursor_column != cursor_column_ || cursor_row != cursor_row_) out += at;
            cursor_shown_ = true;
        } else if (cursor_shown_) {
            out += "\x1b[?25l";
            cursor_shown_ = false;
        }
        cursor_column_ = cursor_column;
        cursor_row_ = cursor_row;
        write_all(out);
    }

    void draw_text(const sim::Screen& s, std::vector<std::string>& rows, std::string& note) {
        int w = std::min(s.columns, columns_), h = std::min(s.rows, rows_ - 1);
        if (w < s.columns || h < s.rows) {
            char text[80];
            std::snprintf(text, sizeof text, "  [%dx%d of %dx%d: terminal too small]", w, h, s.columns, s.rows);
            note = text;
        }
        for (int y = 0; y < h; ++y) {
            std::string& out = rows[(size_t)y];
            int fg = -1, bg = -1;
            for (int x = 0; x < w; ++x) {
                size_t at = ((size_t)y * s.columns + x) * 2;
                uint8_t ch = s.cells[at], attribute = s.cells[at + 1];
                int f = attribute & 0x0F, b = (attribute >> 4) & 0x07;  // bit 7: blink, not a background
                if (f != fg) {
                    colour(out, true, s.text_rgb[f][0], s.text_rgb[f][1], s.text_rgb[f][2]);
                    fg = f;
                }
                if (b != bg) {
                    colour(out, false, s.text_rgb[b][0], s.text_rgb[b][1], s.text_rgb[b][2]);
                    bg = b;
                }
                uint32_t u = sim::CP437_UNICODE[ch];
                append_utf8(out, u == 0 ? ' ' : u);
            }
            out += "\x1b[0m\x1b[K";
        }
    }

    // The picture at the monitor's 4:3, as large as the terminal holds:
    // a cell is about twice as high as wide, and shows two pixels one
    // above the other.
    void draw_picture(const sim::Screen& s, std::vector<std::string>& rows) {
        int space = rows_ - 1;
        int w = std::min(columns_, space * 8 / 3), h = w * 3 / 8;
        if (w < 1 || h < 1) return;
        int left = (columns_ - w) / 2, top = (space - h) / 2;
        if (!canvas_ || w != canvas_width_ || h != canvas_height_) {
            if (canvas_) chafa_canvas_unref(canvas_);
            ChafaCanvasConfig* config = chafa_canvas_config_new();
            chafa_canvas_config_set_geometry(config, w, h);
            // chafa works out each cell's two colours in full RGB; the
            // palette entry nearest each is chosen here.  (Its own indexed
            // modes are not exact: a grey of 138, which is entry 245 itself,
            // comes out as 244, and a flat dark blue as blue over green.)
            chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
            chafa_canvas_config_set_symbol_map(config, symbols_);
            chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
            chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
            canvas_ = chafa_canvas_new(config);
            chafa_canvas_config_unref(config);
            canvas_width_ = w;
            canvas_height_ = h;
        }
        chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, s.rgb.data(), s.width, s.height, s.width * 3);
        for (int y = 0; y < h; ++y) {
            std::string& out = rows[(size_t)(top + y)];
            out = "\x1b[0m" + std::string((size_t)left, ' ');
            int last_fg = -2, last_bg = -2;
            for (int x = 0; x < w; ++x) {
                gunichar c = chafa_canvas_get_char_at(canvas_, x, y);
                gint fg = 0, bg = 0;
                chafa_canvas_get_colors_at(canvas_, x, y, &fg, &bg);
                fg = fg < 0 ? 0 : fg;
                bg = bg < 0 ? 0 : bg;
                if (fg != last_fg) {
                    palette_or_rgb(out, true, fg);
                    last_fg = fg;
                }
                if (bg != last_bg) {
                    palette_or_rgb(out, false, bg);
                    last_bg = bg;
                }
                append_utf8(out, c);
            }
            out += "\x1b[0m\x1b[K";
        }
    }

    // A colour as the canvas gives it: packed RGB.
    void palette_or_rgb(std::string& out, bool foreground, int value) {
        colour(out, foreground, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    }

    std::string status_line(const std::string& note) {
        if (last_status_.held) {
            // What became of the finished picture comes first.
            std::string text = " " + held_line(last_status_, nullptr) + "  " + status_text(last_status_) + note;
            return "\x1b[0;7m" + fit(text) + "\x1b[0m";
        }
        std::string text = " " + status_text(last_status_, "Ctrl-P") + note;
        if ((int)text.size() > columns_ && (last_status_.paused || last_status_.ended)) {
            // Too narrow for all of it: what the machine is doing comes first.
            MonitorStatus running = last_status_;
            running.paused = running.ended = false;
            text = std::string(last_status_.ended ? " ended  " : " paused (Ctrl-P resumes)  ") + status_text(running) + note;
        }
        const char* hint = last_status_.ended ? "" : last_status_.paused ? "Ctrl-C stop " : "Ctrl-P pause  Ctrl-C stop ";
        int room = columns_ - (int)cells(text) - (int)std::strlen(hint);
        if (room > 0) text += std::string((size_t)room, ' ') + hint;
        return "\x1b[0;7m" + fit(text) + "\x1b[0m";
    }

    // The cells UTF-8 text takes (one a character).
    static size_t cells(const std::string& text) {
        size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        return n;
    }

    // Text cut or padded to the terminal's width, never in a character.
    std::string fit(std::string text) const {
        size_t n = 0, i = 0;
        for (; i < text.size(); ++i) {
            if (((unsigned char)text[i] & 0xC0) == 0x80) continue;
            if ((int)n == columns_) break;
            ++n;
        }
        text.resize(i);
        return text + std::string((size_t)std::max(0, columns_ - (int)n), ' ');
    }

    void write_all(const std::string& out) {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
            if (n > 0) done += (size_t)n;
            else if (n < 0 && errno == EINTR) continue;
            else return;
        }
    }

    Colours colours_ = Colours::palette256;
    bool closed_ = false;
    bool interrupted_ = false, pause_ = false, input_ended_ = false;
    std::vector<uint8_t> input_;
    sim::KeyQueue* keys_ = nullptr;  // where the program's keys go

    int columns_ = 80, rows_ = 24;
    double last_frame_ = -1;
    sim::Screen last_screen_;
    MonitorStatus last_status_;
    std::vector<std::string> shown_;  // the rows as the terminal shows them
    bool cursor_shown_ = false;
    int cursor_column_ = -1, cursor_row_ = -1;

    ChafaSymbolMap* symbols_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    int canvas_width_ = 0, canvas_height_ = 0;
};

}  // namespace

std::unique_ptr<View> open_terminal_view(std::string& error) {
    if (!isatty(STDOUT_FILENO)) {
        error = "the terminal view needs standard output to be a terminal (--display none runs without one)";
        return nullptr;
    }
    return std::make_unique<TerminalView>();
}
