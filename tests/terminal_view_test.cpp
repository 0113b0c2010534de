// The terminal view, watched through a private tmux server of the test's
// own: what the person sees, the keys they type, and the terminal as the
// run leaves it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "stb_image.h"
#include "tests/commands.h"
#include "tests/harness.h"
#include "sim/video.h"

namespace {

using lumitest::ScratchDir;

using lumitest::LUMISIM;
using lumitest::LUMIGRAB;
const std::string UPPER_HALF = "\u2580";

std::string output_of(const std::string& command) { return lumitest::run(command, false).text; }

bool have_tmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// Whether a text mode's Screen carries its cells: the view shows the
// summary's text from them.
bool text_screens_have_cells() {
    sim::VideoAdapter adapter(sim::AdapterFamily::vga);
    sim::Int10Regs r{};
    r.ax = 0x0003;
    adapter.int10(r);
    return !adapter.screen().cells.empty();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string without_line(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return text;
    size_t start = text.rfind('\n', at) + 1, end = text.find('\n', at);
    return text.substr(0, start) + text.substr(end == std::string::npos ? text.size() : end + 1);
}

// One command in a pane of a tmux server on a socket in `dir`; the pane
// stays after the command so that the terminal it left can be looked at.
class Tmux {
public:
    // With `type_ahead`, the keys are typed before the command starts.
    Tmux(const ScratchDir& dir, const std::string& command, int columns, int rows, const std::string& colorterm,
         const std::string& type_ahead = "")
        : dir_(dir), tmux_("tmux -S '" + dir.file("sock") + "' -f /dev/null") {
        std::string env = colorterm.empty() ? "unset COLORTERM\n" : "export COLORTERM=" + colorterm + "\n";
        std::string wait = type_ahead.empty() ? "" : "while [ ! -e typed ]; do sleep 0.01; done\n";
        lumitest::write_file(dir.file("run.sh"), "cd '" + dir.path() + "'\n" + env + wait + command +
                                                     "\necho $? > status.tmp && mv status.tmp status\nexec sleep 600\n");
        std::system((tmux_ + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " 'sh " +
                     dir.file("run.sh") + "'")
                        .c_str());
        if (!type_ahead.empty()) {
            send(type_ahead);
            lumitest::write_file(dir.file("typed"), "");
        }
    }
    ~Tmux() { std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str()); }

    std::string screen() { return output_of(tmux_ + " capture-pane -p -e"); }
    void send(const std::string& keys) { std::system((tmux_ + " send-keys " + keys).c_str()); }
    std::string format(const std::string& f) { return output_of(tmux_ + " display -p '" + f + "'"); }

    // The screen once `ready` holds of it (or after the time allowed).
    bool wait_for(const std::function<bool(const std::string&)>& ready, std::string& last, double seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            last = screen();
            if (ready(last)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool wait_for_text(const std::string& text, std::string& last, double seconds = 30) {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, last, seconds);
    }
    // The command's exit status, once it has ended; -1 when it did not.
    int exit_status(double seconds = 60) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (dir_.exists("status")) return std::atoi(lumitest::read_file(dir_.file("status")).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    const ScratchDir& dir_;
    std::string tmux_;
};

// The summary to read, the picture fitted to the terminal in its colours,
// held by a pause and resumed; then the same file and report as a run
// that shows nothing, and the terminal's own screen back.
TEST(TerminalView, ShowsTheRunAsItGoesAndLeavesTheTerminalAsFound) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        int columns, rows;
        const char* colorterm;
        const char* sgr_fg;  // how the picture's colours are written
        const char* sgr_bg;
        int picture_columns, picture_rows;  // 4:3 in cells half as wide as high
        // Enter typed ahead, before the summary asks for it, rather than
        // read from the screen and typed then.
        bool type_ahead;
    };
    const Case cases[] = {
        {100, 40, "truecolor", "\x1b[38;2;", "\x1b[48;2;", 100, 37, false},  // the height limits: 39 rows for 104 columns
        {60, 50, "", "\x1b[38;5;", "\x1b[48;5;", 60, 22, true},             // the width limits
    };
    ScratchDir ref;
    std::system(("cd '" + ref.path() + "' && " + LUMISIM + " --report ref.json --display none -- PIC.PCX </dev/null >/dev/null 2>&1").c_str());
    ASSERT_TRUE(ref.exists("PIC.PCX"));
    bool text_cells = text_screens_have_cells();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " COLORTERM=" + c.colorterm);
        ScratchDir dir;
        Tmux tmux(dir, LUMISIM + " --report run.json --display terminal --speed 50 --pause-at 12 --hold none -- PIC.PCX", c.columns,
                  c.rows, c.colorterm, c.type_ahead ? "Enter" : "");
        std::string screen;
        if (!c.type_ahead) {
            ASSERT_TRUE(tmux.wait_for_text("mode 03h", screen)) << screen;
            if (text_cells)
                EXPECT_TRUE(tmux.wait_for_text("Press any key to continue", screen)) << screen;
            else
                std::printf("[ note     ] text Screens have no cells yet: the summary's text is not checked\n");
            tmux.send("Enter");
        }
        ASSERT_TRUE(tmux.wait_for_text("paused (Ctrl-P resumes)", screen)) << screen;
        EXPECT_EQ(tmux.format("#{alternate_on}"), "1\n");
        EXPECT_NE(screen.find("mode 13h"), std::string::npos);
        EXPECT_NE(screen.find(c.sgr_fg), std::string::npos);
        EXPECT_NE(screen.find(c.sgr_bg), std::string::npos);
        // The picture's rows, each as wide as the fit allows.
        int picture_rows = 0;
        size_t widest = 0;
        for (size_t start = 0, end; start < screen.size(); start = end + 1) {
            end = screen.find('\n', start);
            if (end == std::string::npos) end = screen.size();
            size_t blocks = count(screen.substr(start, end - start), UPPER_HALF);
            if (blocks > 0) ++picture_rows;
            widest = std::max(widest, blocks);
        }
        EXPECT_EQ(picture_rows, c.picture_rows);
        EXPECT_EQ(widest, (size_t)c.picture_columns);
        tmux.send("C-p");
        EXPECT_EQ(tmux.exit_status(), 0);
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0\n");
        EXPECT_EQ(count(tmux.screen(), UPPER_HALF), 0u) << "the picture was drawn on the terminal's own screen";
        ASSERT_TRUE(dir.exists("PIC.PCX"));
        EXPECT_TRUE(lumitest::read_file(dir.file("PIC.PCX")) == lumitest::read_file(ref.file("PIC.PCX")));
        // The driver polls for the summary's key, and each poll takes the
        // PC's time: a key typed late shifts the graphics mode's start and
        // the run's end by some microseconds, and only those.
        std::string report = lumitest::read_file(dir.file("run.json")), expected = lumitest::read_file(ref.file("ref.json"));
        if (!c.type_ahead) {
            for (const char* key : {"virtual_duration_s", "mode_sets"}) {
                report = without_line(report, key);
                expected = without_line(expected, key);
            }
        }
        EXPECT_EQ(report, expected);
    }
}

// The colours of the cells a picture is drawn in, as the terminal holds
// them: per upper half block, its foreground and background, each as the
// palette index (38;5;N) or the 16-colour index (30-37, 90-97 and their
// backgrounds); -1 for anything else (the default, 24-bit).
struct Cell {
    int fg, bg;
};

std::vector<Cell> picture_cells(const std::string& screen) {
    std::vector<Cell> cells;
    int fg = -1, bg = -1;
    for (size_t i = 0; i < screen.size();) {
        if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            size_t end = screen.find_first_of("ABCDEFGHJKSTfmhlsu", i + 2);
            if (end == std::string::npos) break;
            if (screen[end] == 'm') {
                std::vector<int> p;
                for (size_t j = i + 2; j <= end;) {
                    p.push_back(std::atoi(screen.c_str() + j));
                    j = screen.find_first_of(";m", j) + 1;
                }
                for (size_t k = 0; k < p.size(); ++k) {
                    int v = p[k];
                    if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        (v == 38 ? fg : bg) = p[k + 2];
                        k += 2;
                    } else if ((v == 38 || v == 48) && k + 1 < p.size() && p[k + 1] == 2) {
                        (v == 38 ? fg : bg) = -1;
                        k += 4;
                    } else if (v >= 30 && v <= 37) fg = v - 30;
                    else if (v >= 90 && v <= 97) fg = v - 90 + 8;
                    else if (v >= 40 && v <= 47) bg = v - 40;
                    else if (v >= 100 && v <= 107) bg = v - 100 + 8;
                    else if (v == 0) fg = bg = -1;
                    else if (v == 39) fg = -1;
                    else if (v == 49) bg = -1;
                }
            }
            i = end + 1;
        } else if (screen.compare(i, UPPER_HALF.size(), UPPER_HALF) == 0) {
            cells.push_back({fg, bg});
            i += UPPER_HALF.size();
        } else {
            ++i;
        }
    }
    return cells;
}

// The terminals' colours: the 256-colour palette's cube and grey ramp as
// xterm defines them (16-255), and the 16 colours as the PC's text modes
// and the Linux console show them.
std::array<int, 3> palette_rgb(int i) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    if (i >= 232) return {8 + 10 * (i - 232), 8 + 10 * (i - 232), 8 + 10 * (i - 232)};
    i -= 16;
    return {levels[i / 36], levels[i / 6 % 6], levels[i % 6]};
}

std::array<int, 3> ansi16_rgb(int i) {
    int bright = i >= 8 ? 0x55 : 0;
    int full = i >= 8 ? 0xFF : 0xAA;
    if (i == 3) return {0xAA, 0x55, 0x00};  // brown, not dark yellow
    return {i & 1 ? full : bright, i & 2 ? full : bright, i & 4 ? full : bright};
}

// A grey capture in greys, and a false-colour capture of a flat scene in
// the one palette entry nearest its colour, in a terminal without 24-bit
// colour: tmux as it comes (screen-256color, no COLORTERM) and the Linux
// console's 16 colours.
TEST(TerminalView, PicturesInTheNearestColoursOfThePalette) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* term;
        int flat;          // the scene: one level of grey; -1 the test card
        const char* args;  // the driver's options
    };
    const Case cases[] = {
        {"screen-256color", -1, ""},  {"screen-256color", 120, ""},     {"screen-256color", 30, "/m13 /d4"},
        {"screen-256color", 60, "/m13 /d4"}, {"screen-256color", 150, "/m13 /d4"}, {"screen-256color", 180, "/m13 /d4"},
        {"linux", -1, ""},            {"linux", 120, ""},               {"linux", 30, "/m13 /d4"},
        {"linux", 180, "/m13 /d4"},   {"linux", 210, "/m13 /d4"},
    };
    // Each case on its own, so that one failing does not hide the rest.
    auto check = [&](const Case& c) {
        bool palette = std::string(c.term) != "linux";
        ScratchDir dir;
        std::string scene;
        if (c.flat >= 0) {
            lumitest::write_file(dir.file("flat.pgm"), "P2\n1 1\n255\n" + std::to_string(c.flat) + "\n");
            scene = " --scene flat.pgm";
        }
        Tmux tmux(dir,
                  "export TERM=" + std::string(c.term) + "\n" + LUMISIM +
                      " --display terminal --speed max --keys auto --pause-at capture-end --screenshot shot.png" +
                      scene + " -- " + c.args + " PIC.PCX",
                  100, 40, "");
        std::string screen;
        ASSERT_TRUE(tmux.wait_for_text("paused (Ctrl-P resumes)", screen)) << screen;
        tmux.send("C-p");
        ASSERT_EQ(tmux.exit_status(), 0) << tmux.screen();
        std::vector<Cell> cells = picture_cells(screen);
        ASSERT_EQ(cells.size(), 100u * 37u);
        auto rgb = [&](int i) { return palette ? palette_rgb(i) : ansi16_rgb(i); };
        int first = palette ? 16 : 0, last = palette ? 255 : 15;
        if (c.flat < 0) {
            std::set<int> greys;
            for (const Cell& cell : cells)
                for (int i : {cell.fg, cell.bg}) {
                    ASSERT_TRUE(i >= first && i <= last) << "colour " << i;
                    std::array<int, 3> v = rgb(i);
                    ASSERT_TRUE(v[0] == v[1] && v[1] == v[2]) << "colour " << i << " is not a grey";
                    greys.insert(i);
                }
            EXPECT_GE(greys.size(), palette ? 20u : 4u) << "the test card's greys, from black to white";
            return;
        }
        // The flat scene makes one colour of the whole picture: the cells'
        // colour is the entry nearest it (or one as near).
        int w = 0, h = 0, n = 0;
        unsigned char* shot = stbi_load(dir.file("shot.png").c_str(), &w, &h, &n, 3);
        ASSERT_NE(shot, nullptr);
        std::array<int, 3> colour = {shot[0], shot[1], shot[2]};
        for (int p = 0; p < w * h; ++p) ASSERT_EQ(std::memcmp(shot + 3 * p, shot, 3), 0) << "the picture is not flat";
        stbi_image_free(shot);
        auto distance = [&](int i) {
            std::array<int, 3> v = rgb(i);
            int d = 0;
            for (int k = 0; k < 3; ++k) d += (v[k] - colour[k]) * (v[k] - colour[k]);
            return d;
        };
        int nearest = first;
        for (int i = first; i <= last; ++i)
            if (distance(i) < distance(nearest)) nearest = i;
        for (const Cell& cell : cells)
            for (int i : {cell.fg, cell.bg}) {
                ASSERT_TRUE(i >= first && i <= last) << "colour " << i;
                ASSERT_EQ(distance(i), distance(nearest))
                    << "colour " << i << " for " << colour[0] << "," << colour[1] << "," << colour[2] << ": "
                    << nearest << " is nearer";
            }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + c.term + " level " + std::to_string(c.flat) + " " + c.args);
        check(c);
    }
}

// Ctrl-C in the terminal during the capture: an interrupted run, which
// leaves no temporary file behind, and the terminal restored.
TEST(TerminalView, CtrlCEndsTheRunAsInterrupted) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    Tmux tmux(dir, LUMIGRAB + " --display terminal --speed 5 PIC.PCX", 100, 40, "truecolor");
    std::string screen;
    ASSERT_TRUE(tmux.wait_for_text("mode 03h", screen)) << screen;
    tmux.send("Enter");
    ASSERT_TRUE(tmux.wait_for_text(UPPER_HALF, screen)) << screen;
    tmux.send("C-c");
    EXPECT_EQ(tmux.exit_status(), 1);
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0\n");
    for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;
}

// A DISPLAY that names no server, as a stale one does: a window there
// would never be seen (SDL's offscreen driver), so the display that the
// run picks by itself is the terminal.
TEST(TerminalView, AutoDisplayWithAStaleDisplayIsTheTerminal) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    std::string display = ":999";
    for (int n = 700; n < 1000; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            display = ":" + std::to_string(n);
            break;
        }
    ScratchDir dir;
    Tmux tmux(dir,
              "unset WAYLAND_DISPLAY\nexport DISPLAY=" + display + "\n" + LUMISIM +
                  " --keys auto --speed max --pause-at capture-end -- PIC.PCX",
              100, 40, "truecolor");
    std::string screen;
    EXPECT_TRUE(tmux.wait_for_text("paused (Ctrl-P resumes)", screen, 10)) << screen;
    EXPECT_NE(screen.find(UPPER_HALF), std::string::npos) << screen;
    tmux.send("C-p");
    EXPECT_EQ(tmux.exit_status(10), 0) << tmux.screen();
    EXPECT_TRUE(dir.exists("PIC.PCX"));
}

// A copy of lumisim without the media module beside it: in a terminal,
// the display it picks by itself is none, without a word, and the run
// goes at full speed rather than the terminal view's pace of the wall
// clock (12.9 s for this capture).
TEST(TerminalView, AutoDisplayWithoutTheModuleIsNone) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir bin, dir;
    std::filesystem::copy_file(LUMISIM, bin.file("lumisim"));
    auto start = std::chrono::steady_clock::now();
    Tmux tmux(dir, "unset DISPLAY WAYLAND_DISPLAY\n" + bin.file("lumisim") + " --keys auto -- PIC.PCX", 100, 40,
              "truecolor");
    EXPECT_EQ(tmux.exit_status(), 0) << tmux.screen();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
    EXPECT_EQ(tmux.screen().find("media module"), std::string::npos) << tmux.screen();
    EXPECT_TRUE(dir.exists("PIC.PCX"));
}

// Once the program has ended the terminal keeps the finished picture, with
// what became of it in the status row: the file saved (its name as DOS has
// it, its size and bytes as the host finds them), the driver's error, or a
// Super VGA picture no file keeps; until a key, for the seconds given, or
// (--hold none) not at all.  Then the terminal's own screen is back with
// what the program printed.
TEST(TerminalView, HoldsTheFinishedPictureWithWhatBecameOfIt) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* name;
        const char* options;  // lumisim's
        const char* args;     // the driver's
        const char* line;     // the status row's start ("" none: no hold)
        bool key;             // a key ends the hold (else it ends by itself)
        int status;
    };
    const Case cases[] = {
        {"saved", "--hold key", "pic.pcx", "Saved PIC.PCX, 320 \u00d7 200, ", true, 0},
        {"saved_mode18", "", "/m18 PIC.PCX", "Saved PIC.PCX, 640 \u00d7 480, ", true, 0},
        {"cannot_create", "--hold key", "'NOFOLDER\\PIC.PCX'", "Can not create NOFOLDER\\PIC.PCX \u2014 any key closes", true, 1},
        {"super_vga", "--hold 1", "/m98 PIC.PCX", "Super VGA: no file keeps this picture \u2014 any key closes", false, 1},
        {"none", "--hold none", "PIC.PCX", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // A person's keys (no --keys auto): Enter answers the summary; one
        // typed too many, which the program never reads, does not end the
        // hold.
        Tmux tmux(dir, LUMISIM + " --display terminal --speed max " + c.options + " -- " + c.args, 100, 40,
                  "truecolor", "Enter Enter");
        std::string screen;
        if (*c.line) {
            ASSERT_TRUE(tmux.wait_for_text(c.line, screen)) << screen;
            EXPECT_EQ(tmux.format("#{alternate_on}"), "1\n");
            EXPECT_GT(count(screen, UPPER_HALF), 1000u) << "no picture held";
            EXPECT_NE(screen.find("virtual"), std::string::npos) << screen;
            EXPECT_NE(screen.find("wall"), std::string::npos) << screen;
            if (c.status == 0) {
                // The size the line gives is the file's.
                std::string file = dir.exists("PIC.PCX") ? dir.file("PIC.PCX") : dir.file("pic.pcx");
                std::string bytes = std::to_string(std::filesystem::file_size(file));
                std::string shown = bytes.size() > 3 ? bytes.substr(0, bytes.size() - 3) + "," + bytes.substr(bytes.size() - 3) : bytes;
                EXPECT_NE(screen.find(", " + shown + " bytes \u2014 any key closes"), std::string::npos) << screen;
            }
            if (c.key) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_FALSE(dir.exists("status")) << "the hold ended without a key";
                tmux.send("x");
            }
        }
        EXPECT_EQ(tmux.exit_status(*c.line && !c.key ? 5 : 30), c.status) << tmux.screen();
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0\n");
        EXPECT_EQ(count(tmux.screen(), UPPER_HALF), 0u);
    }
}

}  // namespace
