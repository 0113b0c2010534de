// The monitor's window as a person sees it: lumisim runs with --display
// window on a private X server (Xvfb) of the test's own; xdotool types in
// the window and reads its title, ImageMagick's import grabs it.  The grab
// must show the adapter's picture pixel for pixel, stretched to 4:3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef LUMI_HAVE_X11
#include <X11/Xlib.h>
#endif

#include "stb_image.h"
#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

using lumitest::LUMISIM;

using lumitest::Output;
using lumitest::run;


void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& display,
            const std::string& log) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The exit status of `pid` within `seconds`; -1 (and the process killed)
// when it has not ended by then.
int wait_exit(pid_t pid, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        sleep_ms(20);
    }
}

// A private X server, on a display number no other server holds: Xvfb
// takes the first free one itself (-displayfd) and names it.
class Xvfb {
public:
    explicit Xvfb(const ScratchDir& dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            int out = open(dir.file("xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
        display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return pid_ > 0; }
    const std::string& display() const { return display_; }
    Output x(const std::string& command) const { return run("DISPLAY=" + display_ + " " + command); }

    // The window of process `pid`, once it is there and mapped; empty after
    // `seconds`.
    // (The display is the test's own and runs one program at a time: a
    // window of that title is the program's, should the window manager's
    // process id property not be there yet.)
    std::string window(pid_t pid, double seconds = 30) const {
        for (int i = 0; i < seconds * 20; ++i) {
            for (std::string search : {"--pid " + std::to_string(pid) + " --name '^Lumigrab'", std::string("--name '^Lumigrab'")}) {
                Output o = x("xdotool search --onlyvisible " + search);
                if (o.status == 0 && o.text.size() > 1) return o.text.substr(0, o.text.find('\n'));
            }
            if (kill(pid, 0) != 0) return "";  // the program is gone
            sleep_ms(50);
        }
        return "";
    }
    // Every window of the display, with its name, for a failure's message.
    // (DISPLAY is exported first: a variable assigned before `for` would
    // make the shell read `for` as a command.)
    std::string windows() const {
        return run("export DISPLAY=" + display_ +
                   "; for w in $(xdotool search --name . 2>/dev/null); do"
                   " echo \"$w $(xdotool getwindowpid $w 2>/dev/null) $(xdotool getwindowname $w)\"; done")
            .text;
    }
    // The title's one line.  (Cut at an iterator: GCC 12, inlining the
    // string's own find, saw a read of SIZE_MAX bytes that cannot happen.)
    std::string title(const std::string& window) const {
        const std::string t = x("xdotool getwindowname " + window).text;
        return std::string(t.begin(), std::find(t.begin(), t.end(), '\n'));
    }
    // Waits until the title holds `text`; false after `seconds`.
    bool title_says(const std::string& window, const std::string& text, double seconds = 30) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (title(window).find(text) != std::string::npos) return true;
            sleep_ms(50);
        }
        return false;
    }
    bool exists(const std::string& window) const { return x("xdotool getwindowname " + window).status == 0; }
    // Presses and releases `keys` in the window.  A key that ends the run
    // (Pause at a paused end, Ctrl-C) lets the program close its window
    // before the release arrives: the release may find no window then, and
    // the press has done its work.
    bool key(const std::string& window, const std::string& keys) const {
        Output down = x("xdotool keydown --window " + window + " " + keys);
        if (down.status != 0) {
            ADD_FAILURE() << "xdotool keydown " << keys << ": " << down.text << " (title " << title(window) << ")";
            return false;
        }
        Output up = x("xdotool keyup --window " + window + " " + keys);
        if (up.status != 0 && exists(window)) {
            ADD_FAILURE() << "xdotool keyup " << keys << ": " << up.text << " (title " << title(window) << ")";
            return false;
        }
        return true;
    }
    // What the window manager's close button sends: WM_DELETE_WINDOW.
    bool close(const std::string& window) const {
#ifdef LUMI_HAVE_X11
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) return false;
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = (Window)std::stoul(window);
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
        XCloseDisplay(d);
        return true;
#else
        (void)window;
        return false;
#endif
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

Image load_png(const std::string& path) {
    Image im;
    int n = 0;
    unsigned char* p = stbi_load(path.c_str(), &im.width, &im.height, &n, 3);
    if (p) {
        im.rgb.assign(p, p + (size_t)im.width * im.height * 3);
        stbi_image_free(p);
    }
    return im;
}

// The grab sampled at each adapter pixel's centre within the 4:3 area
// centred in the window: per adapter column, whether it shows the
// picture's column exactly, and its colour when it is one colour
// throughout (0xRRGGBB; else -1).
struct Comparison {
    std::vector<bool> column_matches;
    std::vector<long> column_colour;
};

Comparison compare(const Image& grab, const Image& picture) {
    Comparison c;
    int rw = std::min(grab.width, grab.height * 4 / 3), rh = rw * 3 / 4;
    int rx = (grab.width - rw) / 2, ry = (grab.height - rh) / 2;
    for (int x = 0; x < picture.width; ++x) {
        int gx = rx + (int)(((int64_t)2 * x + 1) * rw / (2 * (int64_t)picture.width));
        bool match = true;
        long colour = -2;
        for (int y = 0; y < picture.height; ++y) {
            int gy = ry + (int)(((int64_t)2 * y + 1) * rh / (2 * (int64_t)picture.height));
            const uint8_t* g = grab.at(gx, gy);
            if (std::memcmp(g, picture.at(x, y), 3) != 0) match = false;
            long here = (long)g[0] << 16 | g[1] << 8 | g[2];
            colour = colour == -2 || colour == here ? here : -1;
        }
        c.column_matches.push_back(match);
        c.column_colour.push_back(colour);
    }
    return c;
}

// What a --display none run's report says of the capture: when the
// graphics mode was set, when the card's last field ended, when text mode
// came back.
struct Timeline {
    double graphics = -1, capture_end = -1, text = -1;
};

Timeline timeline(const std::string& report) {
    Timeline t;
    size_t p = report.find("\"mode_sets\"");
    while ((p = report.find("{\"time_s\": ", p)) != std::string::npos) {
        double time = 0;
        int mode = 0;
        if (std::sscanf(report.c_str() + p, "{\"time_s\": %lf, \"mode\": %d}", &time, &mode) != 2) break;
        if (mode != 3 && t.graphics < 0) t.graphics = time;
        if (mode == 3 && t.graphics >= 0) t.text = time;
        p += 10;
    }
    long wake = 0, fields = 0;
    size_t c = report.find("\"wake_field\": ");
    if (c != std::string::npos && std::sscanf(report.c_str() + c, "\"wake_field\": %ld", &wake) == 1) {
        size_t f = report.find("\"fields\": ", c);
        if (f != std::string::npos && std::sscanf(report.c_str() + f, "\"fields\": %ld", &fields) == 1)
            t.capture_end = (double)(wake + fields) * 262.5 * 63.555556e-6;
    }
    return t;
}

// A --pause-at time that stops at the first frame (30 a second of virtual
// time) at or after `t`.
double frame_after(double t) { return std::ceil(t * 30) / 30 - 1e-5; }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (!lumitest::have_tool(tool)) GTEST_SKIP() << tool << " is missing (tools/install-deps installs it)";
        xvfb_ = std::make_unique<Xvfb>(dir_);
        if (!xvfb_->up()) GTEST_SKIP() << "Xvfb did not start: " << lumitest::read_file(dir_.file("xvfb.log"));
        std::filesystem::create_directory(dir_.file("none"));
        std::filesystem::create_directory(dir_.file("window"));
    }

    // The same run without a display, for its report, screenshot and PCX.
    Timeline reference(const std::string& mode) {
        Output o = run("cd '" + dir_.file("none") + "' && " + LUMISIM +
                       " --display none --keys auto --report report.json --screenshot shot.png -- /m" + mode +
                       " PIC.PCX </dev/null");
        EXPECT_EQ(o.status, 0) << o.text;
        return timeline(lumitest::read_file(dir_.file("none/report.json")));
    }

    // (The finished picture is not held at the end unless a test asks.)
    pid_t start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {LUMISIM, "--display", "window", "--hold", "none"};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, dir_.file("window"), xvfb_->display(), dir_.file("window.log"));
    }

    std::string log() { return lumitest::read_file(dir_.file("window.log")); }

    ScratchDir dir_;
    std::unique_ptr<Xvfb> xvfb_;
};

// The summary answered with a key typed in the window, the capture runs
// and the machine stands still at its end, before text mode returns: the
// window shows the finished picture, every adapter pixel exactly as the
// run's --screenshot saves it, stretched to 4:3 (mode 19's 320 x 200 and
// mode 18's 640 x 480 alike).  Resumed, the run saves the same file as
// without the window.
TEST_F(WindowTest, ShowsTheFinishedPicturePixelForPixel) {
    for (std::string mode : {"19", "18"}) {
        SCOPED_TRACE("mode " + mode);
        reference(mode);
        std::filesystem::remove(dir_.file("window/PIC.PCX"));
        pid_t pid = start({"--speed", "max", "--pause-at", "capture-end", "--screenshot", "shot.png", "--", "/m" + mode,
                           "PIC.PCX"});
        std::string w = xvfb_->window(pid);
        ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
        ASSERT_TRUE(xvfb_->title_says(w, "mode 03h")) << xvfb_->title(w) << log();
        ASSERT_TRUE(xvfb_->key(w, "Return"));
        ASSERT_TRUE(xvfb_->title_says(w, "paused")) << xvfb_->title(w) << log();
        char mode_hex[16];
        std::snprintf(mode_hex, sizeof mode_hex, "mode %02Xh", std::atoi(mode.c_str()));
        EXPECT_NE(xvfb_->title(w).find(std::string("Lumigrab \xE2\x80\x94 ") + mode_hex), std::string::npos)
            << xvfb_->title(w);
        ASSERT_EQ(xvfb_->x("import -window " + w + " '" + dir_.file("grab.png") + "'").status, 0);
        ASSERT_TRUE(xvfb_->key(w, "Pause"));
        ASSERT_EQ(wait_exit(pid, 30), 0) << log();

        Image grab = load_png(dir_.file("grab.png")), shot = load_png(dir_.file("window/shot.png"));
        EXPECT_EQ(grab.width, 960);
        EXPECT_EQ(grab.height, 720);
        ASSERT_GT(shot.width, 0);
        Comparison c = compare(grab, shot);
        int wrong = 0;
        for (bool m : c.column_matches) wrong += !m;
        EXPECT_EQ(wrong, 0) << "columns that differ from the screenshot";
        // The bars beside a 4:3 picture in a 4:3 window: none; the corner
        // pixels are the picture's.
        EXPECT_EQ(std::memcmp(grab.at(0, 0), shot.at(0, 0), 3), 0);
        EXPECT_EQ(lumitest::read_file(dir_.file("window/PIC.PCX")), lumitest::read_file(dir_.file("none/PIC.PCX")));
        EXPECT_EQ(lumitest::read_file(dir_.file("window/shot.png")), lumitest::read_file(dir_.file("none/shot.png")));
    }
}

// Halfway through the capture the picture is partly drawn: the columns
// drawn so far are the finished picture's, exactly; the rest are still the
// cleared screen (at most one column, the one being drawn, between).
// Widened, the window keeps the picture 4:3 between black bars.
TEST_F(WindowTest, MidCaptureShowsTheColumnsDrawnSoFar) {
    Timeline t = reference("19");
    double pause = frame_after((t.graphics + t.capture_end) / 2);
    pid_t pid = start({"--speed", "max", "--keys", "auto", "--pause-at", std::to_string(pause), "--", "PIC.PCX"});
    std::string w = xvfb_->window(pid);
    ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
    ASSERT_TRUE(xvfb_->title_says(w, "paused")) << xvfb_->title(w) << log();
    ASSERT_EQ(xvfb_->x("import -window " + w + " '" + dir_.file("grab.png") + "'").status, 0);
    // Wider than 4:3: bars left and right, the picture as high as the window.
    // (At the screen's corner: a grab keeps only what is on the screen.)
    ASSERT_EQ(xvfb_->x("xdotool windowmove " + w + " 0 0 windowsize " + w + " 1200 600").status, 0);
    sleep_ms(500);
    ASSERT_EQ(xvfb_->x("import -window " + w + " '" + dir_.file("wide.png") + "'").status, 0);
    ASSERT_TRUE(xvfb_->key(w, "Pause"));
    ASSERT_EQ(wait_exit(pid, 30), 0) << log();

    Image finished = load_png(dir_.file("none/shot.png"));
    for (const char* name : {"grab.png", "wide.png"}) {
        SCOPED_TRACE(name);
        Image grab = load_png(dir_.file(name));
        ASSERT_GT(grab.width, 0);
        Comparison c = compare(grab, finished);
        int drawn = 0;
        while (drawn < finished.width && c.column_matches[drawn]) ++drawn;
        EXPECT_GT(drawn, finished.width / 4);
        EXPECT_LT(drawn, finished.width * 3 / 4);
        long cleared = c.column_colour.back();
        EXPECT_GE(cleared, 0) << "the last column is not one colour";
        for (int x = drawn + 1; x < finished.width; ++x) EXPECT_EQ(c.column_colour[x], cleared) << "column " << x;
        if (grab.width == 1200) {
            // 800 x 600 in the middle: 200 black columns on either side.
            for (int x : {0, 199, 1000, 1199})
                for (int y : {0, 300, 599}) EXPECT_EQ(grab.at(x, y)[0] | grab.at(x, y)[1] | grab.at(x, y)[2], 0);
        }
    }
}

// Keys typed in the window pass the summary; closing the window, Ctrl-C
// or Ctrl-Break during the capture end the run as an interrupted run:
// status 1, no temporary file, the old picture untouched.
TEST_F(WindowTest, InterruptDuringTheCaptureLeavesTheOldFile) {
    struct Case {
        const char* name;
        const char* keys;  // null: the window's close button
    };
    for (const Case& c : {Case{"close", nullptr}, Case{"ctrl+c", "ctrl+c"}, Case{"ctrl+break", "ctrl+Pause"}}) {
        SCOPED_TRACE(c.name);
        lumitest::write_file(dir_.file("window/PIC.PCX"), "the old picture");
        // Twice the card's pace: the capture lasts some seconds of wall time.
        pid_t pid = start({"--speed", "2", "--", "PIC.PCX"});
        std::string w = xvfb_->window(pid);
        ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
        ASSERT_TRUE(xvfb_->title_says(w, "mode 03h"));
        sleep_ms(300);
        EXPECT_EQ(xvfb_->title(w).find("mode 13h"), std::string::npos) << "the summary did not wait for a key";
        ASSERT_TRUE(xvfb_->key(w, "Return"));
        ASSERT_TRUE(xvfb_->title_says(w, "mode 13h", 10)) << xvfb_->title(w);
        sleep_ms(300);
        if (c.keys) ASSERT_TRUE(xvfb_->key(w, c.keys));
        else if (!xvfb_->close(w)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            GTEST_SKIP() << "built without Xlib: no way to press the close button";
        }
        EXPECT_EQ(wait_exit(pid, 10), 1) << log();
        EXPECT_EQ(lumitest::read_file(dir_.file("window/PIC.PCX")), "the old picture");
        for (const auto& e : std::filesystem::directory_iterator(dir_.file("window")))
            EXPECT_NE(e.path().extension(), ".$$$") << e.path();
    }
}

// The window only looks: at full speed the run gives the same file and
// the same report as without it.
TEST_F(WindowTest, SameBytesAsWithoutTheWindow) {
    reference("19");
    pid_t pid = start({"--speed", "max", "--keys", "auto", "--report", "report.json", "--", "PIC.PCX"});
    ASSERT_EQ(wait_exit(pid, 30), 0) << log();
    EXPECT_EQ(lumitest::read_file(dir_.file("window/PIC.PCX")), lumitest::read_file(dir_.file("none/PIC.PCX")));
    std::string report = lumitest::read_file(dir_.file("window/report.json"));
    EXPECT_NE(report.find("\"mode_sets\": [{\"time_s\": "), std::string::npos) << report;
    EXPECT_EQ(report, lumitest::read_file(dir_.file("none/report.json")));
}

// A display number no X server holds: a DISPLAY that names nothing, as a
// stale one does.
std::string stale_display() {
    for (int n = 700; n < 1000; ++n) {
        std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return ":999";
}

// A DISPLAY with no server behind it is no window: SDL would fall back to
// its offscreen driver and run unseen.  The run stops before it starts,
// with the reason and status 2.
TEST(Window, StaleDisplayIsNoWindow) {
    ScratchDir dir;
    std::string display = stale_display();
    Output o = run("cd '" + dir.path() + "' && unset WAYLAND_DISPLAY && DISPLAY=" + display + " " + LUMISIM +
                   " --display window --keys auto --speed max -- PIC.PCX </dev/null");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("cannot open a window: no display server answers at DISPLAY=" + display), std::string::npos)
        << o.text;
    EXPECT_FALSE(dir.exists("PIC.PCX"));
}

// The field count in the title ("field 1234").
long title_field(const std::string& title) {
    size_t at = title.find("field ");
    return at == std::string::npos ? -1 : std::atol(title.c_str() + at + 6);
}

// The window on a display with a window manager (Debian's openbox), as a
// person has it.
class WindowManagerTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        if (!lumitest::have_tool("openbox") || !lumitest::have_tool("xprop"))
            GTEST_SKIP() << "openbox or xprop is missing (tools/install-deps installs them)";
        // Its home and XDG folders in the test's folder: openbox keeps its
        // log under the cache folder, which would otherwise be the user's.
        wm_ = spawn({"/bin/sh", "-c",
                     "HOME=\"$0\" XDG_CACHE_HOME=\"$0/.cache\" XDG_CONFIG_HOME=\"$0/.config\" "
                     "XDG_DATA_HOME=\"$0/.local/share\" exec openbox --sm-disable",
                     dir_.file("wm-home")},
                    dir_.path(), xvfb_->display(), dir_.file("openbox.log"));
        // Up once it names itself on the root window.
        for (int i = 0; i < 200; ++i) {
            if (xvfb_->x("xprop -root _NET_SUPPORTING_WM_CHECK").text.find("window id") != std::string::npos) return;
            sleep_ms(50);
        }
        GTEST_SKIP() << "openbox did not start: " << lumitest::read_file(dir_.file("openbox.log"));
    }
    void TearDown() override {
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            waitpid(wm_, nullptr, 0);
        }
    }
    // One of the window's properties as xprop prints it, in UTF-8.
    std::string property(const std::string& window, const std::string& name) {
        std::string t = xvfb_->x("LC_ALL=C.UTF-8 xprop -id " + window + " -notype " + name).text;
        return t.substr(0, t.find('\n'));
    }
    // Presses and releases `keys` as a keyboard does (XTEST), the window
    // made the active one first: the window's own keys take their
    // modifiers from the keyboard's state, which events sent to the window
    // alone do not change.  False, without a failure, once the window is
    // gone (a key that ended the run).
    bool press(const std::string& window, const std::string& keys) {
        for (const char* step : {"windowactivate --sync ", "keydown ", "keyup "}) {
            std::string command = std::string("xdotool ") + step + (step[0] == 'w' ? window : keys);
            Output o = xvfb_->x(command);
            if (o.status != 0) {
                if (xvfb_->exists(window)) ADD_FAILURE() << command << ": " << o.text;
                return false;
            }
        }
        return true;
    }
    std::string geometry(const std::string& window) {
        std::string t = xvfb_->x("xdotool getwindowgeometry " + window).text;
        size_t at = t.find("Geometry: ");
        return at == std::string::npos ? t : t.substr(at + 10, t.find('\n', at) - at - 10);
    }

    pid_t wm_ = -1;
};

// The title the window manager shows is the UTF-8 one (_NET_WM_NAME), and
// says what the status line says, em dash and all.
TEST_F(WindowManagerTest, TitleIsUtf8) {
    pid_t pid = start({"--speed", "max", "--keys", "auto", "--pause-at", "capture-end", "--", "PIC.PCX"});
    std::string w = xvfb_->window(pid);
    ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
    ASSERT_TRUE(xvfb_->title_says(w, "paused")) << xvfb_->title(w) << log();
    std::string name = property(w, "_NET_WM_NAME");
    EXPECT_EQ(name.rfind("_NET_WM_NAME = \"Lumigrab \u2014 mode 13h  field ", 0), 0u) << name;
    EXPECT_NE(name.find("paused (Pause resumes)"), std::string::npos) << name;
    ASSERT_TRUE(press(w, "Pause"));
    EXPECT_EQ(wait_exit(pid, 30), 0) << log();
}

// Alt+Enter, Ctrl+F5 and Pause are the window's: at the summary, which
// waits for a key, none of them passes it.  Alt+Enter fills the screen and
// gives the window back; Ctrl+F5 saves what the adapter shows under the
// next free name (an older lumigrab-0001.png kept) and says so; Pause
// stands the machine still with "Paused" in the window.
TEST_F(WindowManagerTest, EmulatorKeysAreTheWindowsOwn) {
    lumitest::write_file(dir_.file("window/lumigrab-0001.png"), "an older one");
    pid_t pid = start({"--speed", "max", "--pause-at", "capture-end", "--screenshot", "shot.png", "--", "PIC.PCX"});
    std::string w = xvfb_->window(pid);
    ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
    // The summary on the screen: the title of the first frame shown (before
    // it, the window opens on a status of field 0 and nothing to save).
    for (int i = 0; i < 600 && title_field(xvfb_->title(w)) < 1; ++i) sleep_ms(50);
    ASSERT_NE(xvfb_->title(w).find("mode 03h"), std::string::npos) << xvfb_->title(w) << log();
    std::string windowed = geometry(w);
    EXPECT_EQ(windowed, "960x720");

    struct Step {
        const char* keys;
        const char* title;     // what the title comes to say
        const char* geometry;  // the window's size then
    };
    const Step steps[] = {
        {"alt+Return", "mode 03h", "1280x1024"},
        {"alt+Return", "mode 03h", "960x720"},
        {"ctrl+F5", "saved lumigrab-0002.png (640 \u00d7 400)", "960x720"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        ASSERT_TRUE(press(w, step.keys));
        EXPECT_TRUE(xvfb_->title_says(w, step.title, 5)) << xvfb_->title(w);
        for (int i = 0; i < 100 && geometry(w) != step.geometry; ++i) sleep_ms(50);
        EXPECT_EQ(geometry(w), step.geometry);
        // The window manager moves the focus as the window leaves or
        // takes the screen: a key pressed before it settles can go astray.
        sleep_ms(500);
    }
    sleep_ms(300);
    EXPECT_NE(xvfb_->title(w).find("mode 03h"), std::string::npos) << "a key reached the summary: " << xvfb_->title(w);
    EXPECT_EQ(lumitest::read_file(dir_.file("window/lumigrab-0001.png")), "an older one");
    Image text = load_png(dir_.file("window/lumigrab-0002.png"));
    EXPECT_EQ(text.width, 640);
    EXPECT_EQ(text.height, 400);

    // The finished picture, saved: every pixel as the run's --screenshot
    // has it.
    ASSERT_TRUE(press(w, "Return"));
    ASSERT_TRUE(xvfb_->title_says(w, "paused")) << xvfb_->title(w) << log();
    ASSERT_TRUE(press(w, "ctrl+F5"));
    EXPECT_TRUE(xvfb_->title_says(w, "saved lumigrab-0003.png (320 \u00d7 200)", 5)) << xvfb_->title(w);
    ASSERT_TRUE(press(w, "Pause"));  // resumes the --pause-at ...
    ASSERT_EQ(wait_exit(pid, 30), 0) << log();
    Image saved = load_png(dir_.file("window/lumigrab-0003.png")), shot = load_png(dir_.file("window/shot.png"));
    EXPECT_EQ(saved.width, shot.width);
    EXPECT_EQ(saved.height, shot.height);
    EXPECT_TRUE(saved.rgb == shot.rgb);

    // ... and Pause itself stands the machine still, with "Paused" on the
    // picture: black around white dots where the top of the picture was.
    pid = start({"--speed", "1", "--keys", "auto", "--", "PIC.PCX"});
    w = xvfb_->window(pid);
    ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
    ASSERT_TRUE(xvfb_->title_says(w, "mode 13h")) << xvfb_->title(w) << log();
    ASSERT_TRUE(press(w, "Pause"));
    ASSERT_TRUE(xvfb_->title_says(w, "paused (Pause resumes)", 5)) << xvfb_->title(w);
    long field = title_field(xvfb_->title(w));
    sleep_ms(500);
    EXPECT_EQ(title_field(xvfb_->title(w)), field) << "the machine ran on while paused";
    ASSERT_EQ(xvfb_->x("import -window " + w + " '" + dir_.file("paused.png") + "'").status, 0);
    Image grab = load_png(dir_.file("paused.png"));
    ASSERT_EQ(grab.width, 960);
    int white = 0, black = 0;
    for (int y = 24; y < 24 + 48; ++y)
        for (int x = 480 - 60; x < 480 + 60; ++x) {
            const uint8_t* p = grab.at(x, y);
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            black += (p[0] | p[1] | p[2]) == 0;
        }
    EXPECT_GT(white, 500) << "no label at the top of the picture";
    EXPECT_GT(black, 1500);
    ASSERT_TRUE(press(w, "ctrl+c"));
    EXPECT_EQ(wait_exit(pid, 10), 1) << log();
}

// Ctrl+F11 and Ctrl+F12 step the speed down and up (realtime, 2x, 5x,
// 10x, max) and say so; the video fields then pass at that pace.  The
// speed and a saved screen only watch: the run gives the same file and
// report as without a window.  (A calibration and a capture, 20 s of the
// card's time: a second at 10x leaves some of it.)
TEST_F(WindowManagerTest, SpeedKeysStepThePaceAndChangeNoByte) {
    Output o = run("cd '" + dir_.file("none") + "' && " + LUMISIM +
                   " --display none --keys auto --report report.json -- /c PIC.PCX </dev/null");
    ASSERT_EQ(o.status, 0) << o.text;
    struct Case {
        const char* speed;  // --speed at the start
        std::vector<const char*> keys;
        const char* notice;
        double factor;  // the card's paces a wall second after them
    };
    const Case cases[] = {
        {"realtime", {"ctrl+F12"}, "speed 2\u00d7", 2},
        {"realtime", {"ctrl+F12", "ctrl+F12", "ctrl+F12"}, "speed 10\u00d7", 10},
        {"10", {"ctrl+F11", "ctrl+F11"}, "speed 2\u00d7", 2},
        {"3", {"ctrl+F11", "ctrl+F11"}, "speed realtime", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " then " + c.notice);
        for (const char* name : {"PIC.PCX", "report.json", "lumigrab-0001.png"})
            std::filesystem::remove(dir_.file(std::string("window/") + name));
        pid_t pid = start({"--speed", c.speed, "--keys", "auto", "--report", "report.json", "--", "/c", "PIC.PCX"});
        std::string w = xvfb_->window(pid);
        ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
        for (int i = 0; i < 600 && title_field(xvfb_->title(w)) < 1; ++i) sleep_ms(50);
        for (const char* k : c.keys) ASSERT_TRUE(press(w, k));
        ASSERT_TRUE(xvfb_->title_says(w, c.notice, 5)) << xvfb_->title(w);
        ASSERT_TRUE(press(w, "ctrl+F5"));
        auto t0 = std::chrono::steady_clock::now();
        long f0 = title_field(xvfb_->title(w));
        sleep_ms(1000);
        long f1 = title_field(xvfb_->title(w));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double pace = (double)(f1 - f0) / wall / 59.94;
        // A build with the sanitizers (and the card checking every fast
        // answer) may not reach 10x at all on a loaded machine: there only
        // the pace's ceiling says something.
#ifndef __SANITIZE_ADDRESS__
        EXPECT_GT(pace, c.factor * 0.75) << f0 << " to " << f1 << " in " << wall << " s";
#endif
        EXPECT_LT(pace, c.factor * 1.25) << f0 << " to " << f1 << " in " << wall << " s";
        // On to max, which ends the capture at once.
        for (int i = 0; i < 4 && press(w, "ctrl+F12"); ++i) {
        }
        ASSERT_EQ(wait_exit(pid, 20), 0) << log();
        EXPECT_TRUE(dir_.exists("window/lumigrab-0001.png"));
        EXPECT_EQ(lumitest::read_file(dir_.file("window/PIC.PCX")), lumitest::read_file(dir_.file("none/PIC.PCX")));
        EXPECT_EQ(lumitest::read_file(dir_.file("window/report.json")), lumitest::read_file(dir_.file("none/report.json")));
    }
}

// Once the program has ended the window keeps the finished picture (the
// driver is back in text mode by then), every adapter pixel as the run's
// --screenshot has it, with one line over its bottom saying what became of
// it, in the title too, beside the card's time and the wall's; a Super VGA
// picture, which no file keeps, is saved by Ctrl+F5 as it is.  Any key
// closes the window and ends the command with the driver's status.
TEST_F(WindowManagerTest, HoldsTheFinishedPictureWithWhatWasSaved) {
    struct Case {
        const char* mode;
        const char* line;  // in the title, before " — any key closes"
        int status;
    };
    const Case cases[] = {
        {"19", "Saved PIC.PCX, 320 \u00d7 200, ", 0},
        {"98", "Super VGA: Ctrl+F5 saves the screen", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        Output o = run("cd '" + dir_.file("none") + "' && " + LUMISIM +
                       " --display none --keys auto --screenshot shot.png -- /m" + c.mode + " PIC.PCX </dev/null");
        EXPECT_EQ(o.status, c.status) << o.text;
        Image shot = load_png(dir_.file("none/shot.png"));
        ASSERT_GT(shot.width, 0);
        std::filesystem::remove(dir_.file("window/PIC.PCX"));
        std::filesystem::remove(dir_.file("window/lumigrab-0001.png"));
        pid_t pid = start({"--speed", "max", "--keys", "auto", "--hold", "key", "--", std::string("/m") + c.mode, "PIC.PCX"});
        std::string w = xvfb_->window(pid);
        ASSERT_FALSE(w.empty()) << log() << xvfb_->windows();
        ASSERT_TRUE(xvfb_->title_says(w, "any key closes")) << xvfb_->title(w) << log();
        std::string name = property(w, "_NET_WM_NAME");
        EXPECT_NE(name.find(c.line), std::string::npos) << name;
        EXPECT_NE(name.find(" virtual, "), std::string::npos) << name;
        EXPECT_NE(name.find(" wall"), std::string::npos) << name;
        if (c.status == 0) {
            std::string bytes = std::to_string(std::filesystem::file_size(dir_.file("window/PIC.PCX")));
            EXPECT_NE(name.find(bytes.substr(0, bytes.size() - 3) + "," + bytes.substr(bytes.size() - 3) +
                                " bytes \u2014 any key closes"),
                      std::string::npos)
                << name;
        }
        sleep_ms(300);
        EXPECT_EQ(kill(pid, 0), 0) << "the window closed without a key";
        ASSERT_EQ(xvfb_->x("import -window " + w + " '" + dir_.file("held.png") + "'").status, 0);
        Image grab = load_png(dir_.file("held.png"));
        ASSERT_EQ(grab.width, 960);
        ASSERT_EQ(grab.height, 720);
        // The picture above the line, pixel for pixel; the line over the
        // bottom: white dots on black.
        int mismatched = 0, white = 0;
        for (int y = 0; y < grab.height; ++y) {
            int py = (int)(((int64_t)2 * y + 1) * shot.height / (2 * grab.height));
            for (int x = 0; x < grab.width; ++x) {
                int px = (int)(((int64_t)2 * x + 1) * shot.width / (2 * grab.width));
                const uint8_t* g = grab.at(x, y);
                bool under_line = y >= 720 - 120 && y < 720 - 24;
                if (under_line) white += g[0] == 255 && g[1] == 255 && g[2] == 255;
                else if (y < 720 - 120 && std::memcmp(g, shot.at(px, py), 3) != 0) ++mismatched;
            }
        }
        EXPECT_EQ(mismatched, 0) << "the held picture is not the finished one";
        EXPECT_GT(white, 1000) << "no line over the picture";
        if (c.status != 0) {
            ASSERT_TRUE(press(w, "ctrl+F5"));
            ASSERT_TRUE(xvfb_->title_says(w, "saved lumigrab-0001.png", 5)) << xvfb_->title(w);
            Image saved = load_png(dir_.file("window/lumigrab-0001.png"));
            EXPECT_EQ(saved.width, shot.width);
            EXPECT_TRUE(saved.rgb == shot.rgb) << "Ctrl+F5 saved another picture than the finished one";
        }
        ASSERT_TRUE(press(w, "x"));
        EXPECT_EQ(wait_exit(pid, 10), c.status) << log();
    }
}

}  // namespace
