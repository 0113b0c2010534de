#include "apps/frontend.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

#include "apps/monitor.h"
#include "apps/output_file.h"
#include "board/board.h"
#include "common/modes.h"
#include "common/settings.h"
#include "host/dos_command_line.h"
#include "host/environment.h"
#include "host/key_feeds.h"
#include "host/report.h"
#include "host/scene_open.h"
#include "host/terminal.h"
#include "render/columns.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "sim/machine.h"

namespace {

#ifdef __EMSCRIPTEN__
// In a web page (apps/web) there is no terminal, and the page's canvas is
// the window, where the person at the machine types.
constexpr bool WEB_PAGE = true;
bool is_terminal(int) { return false; }
#else
constexpr bool WEB_PAGE = false;
bool is_terminal(int fd) { return isatty(fd) != 0; }
#endif

// The head and the notes of lumisim's --help; its options come from the
// option table between them.
const char* const LUMISIM_HELP_HEAD =
    "usage: lumisim [machine options] -- [lumigrab arguments]\n"
    "Runs the Lumigrab driver on a simulated PC.\n"
    "\n"
    "machine options:\n";

const char* const LUMISIM_HELP_NOTES =
    "\n"
    "The exit status is the driver's; 2 for a bad machine option (a --dos FILE that\n"
    "is not a .COM program among them), 3 when the machine ended the run (it went\n"
    "past its time limit, or the DOS program faulted or called a service the machine\n"
    "lacks), 4 when the picture was saved but the report, the screenshot or the\n"
    "recording could not be written (the message says why; an older file of the name\n"
    "stays).  The report, the screenshot and the recording are checked before the run\n"
    "(status 2): each must be a regular file or a new one its folder takes, and none\n"
    "may land on the picture, on another of them or on a file the run reads.  A\n"
    "picture in a folder the drive lacks, or in one that takes no new file, draws a\n"
    "warning before the run; the driver still says \"Can not create\" after the\n"
    "capture.\n"
    "\n"
    "The lumigrab arguments are taken only as DOS could pass them:\n"
    "at most 126 characters with a blank before each, none empty or holding a\n"
    "blank, a tab or a CR; another command line is refused with status 2, as it is\n"
    "by the lumigrab command.\n"
    "\n"
    "--modes prints a header line (#) and then per mode: the /m number, the BIOS mode\n"
    "(hex), the adapter family it needs, width, height, bits per pixel, planes, bytes\n"
    "a line, saved (1: the driver writes a PCX file of it), listed (1: the usage text\n"
    "names it), grays (1: drawn in grays), and the styles 1 to 4 as the mode draws\n"
    "them (1233: style 4 looks as style 3).\n";

// One option of a help text: its name and value in a column of 24, its
// text beside it, filled anew into the column so that no line of it wraps
// in a terminal of 80 columns.
void print_option_entry(const std::string& head, const std::string& text) {
    const std::string indent(26, ' ');
    std::fputs(head.c_str(), stdout);
    std::fputs(head.size() + 2 <= indent.size() ? std::string(indent.size() - head.size(), ' ').c_str()
                                                : ("\n" + indent).c_str(),
               stdout);
    const size_t room = 80 - indent.size();
    size_t used = 0;
    const char* p = text.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\n') ++p;
        const char* end = p;
        while (*end && *end != ' ' && *end != '\n') ++end;
        if (end == p) break;
        size_t length = (size_t)(end - p);
        if (used > 0 && used + 1 + length > room) {
            std::fputs(("\n" + indent).c_str(), stdout);
            used = 0;
        } else if (used > 0) {
            std::fputc(' ', stdout);
            ++used;
        }
        std::fwrite(p, 1, length, stdout);
        used += length;
        p = end;
    }
    std::fputc('\n', stdout);
}

const char* const MONITOR_KEYS =
    "In the window and the terminal, keys go to the program; Pause (Ctrl-P in the\n"
    "terminal) stops and resumes the machine; closing the window, Ctrl-C or\n"
    "Ctrl-Break there ends the run as an interrupted run (status 1).  The window's\n"
    "own keys, which the program never sees: Alt+Enter fills the screen and gives\n"
    "the window back; Ctrl+F5 saves the screen as a PNG in the current folder\n"
    "(lumigrab-0001.png, the first free name); Ctrl+F11 and Ctrl+F12 step the speed\n"
    "down and up.\n";

const char* const LUMIGRAB_HELP_HEAD =
    "usage: lumigrab [lumigrab options] [/bn /kn /mn /hn /vn /pn /dn /c] grabname.pcx\n"
    "Runs the Lumigrab capture driver on the default simulated PC (a 386DX at 33 MHz,\n"
    "a VGA, the card at port 220h watching the test card) and shows its monitor.\n"
    "\n"
    "The driver's arguments, as the DOS program takes them:\n"
    "  /bn   brightness, 0 (dark) to 255 (light); default 128\n"
    "  /kn   contrast, 0 (most) to 255 (least); default 192\n";

// Then the line of /m, from the mode table, and the others.
const char* const LUMIGRAB_HELP_DRIVER =
    "  /hn   horizontal centering, 50 to 300; default 100\n"
    "  /vn   vertical centering, 1 to 50; default 15\n"
    "  /pn   capture phase, 0 to 3; default 0\n"
    "  /dn   display style: 1 high contrast, 2 dithered (default), 3 solid grays,\n"
    "        4 false color\n"
    "  /c    calibrate brightness and contrast from the live picture\n"
    "The options are read in order up to the first argument that does not begin with\n"
    "/; the last argument is always the file name.  With no argument at all the\n"
    "driver prints its own usage text.\n"
    "\n"
    "lumigrab options:\n";

const char* const LUMIGRAB_HELP_TAIL =
    "\n"
    "Every argument that begins with -- is a lumigrab option, up to the first one\n"
    "that does not: the driver's arguments begin there, and no lumigrab option may\n"
    "follow them.  -- alone ends the lumigrab options, so that everything after it\n"
    "goes to the driver as it is: DOS could pass the driver an argument that begins\n"
    "with -- (lumigrab -- --ODD.PCX saves --ODD.PCX), or one that is -h or /? alone.\n"
    "\n"
    "lumisim configures the machine: the processor, the display adapter, the card's\n"
    "port, the camera's signal and its faults, the drive and more, and runs the DOS\n"
    "program itself in an emulated 386 (lumisim --help lists its options).\n"
    "\n"
    "A picture in a folder that drive C: (the current folder) lacks, or in one that\n"
    "takes no new file, is warned of before the capture; the driver still says \"Can\n"
    "not create\" after it.\n"
    "\n"
    "The exit status is the driver's: 0 when a picture was saved; 1 after the usage\n"
    "text, a capture that ended in an error, a failed save, Ctrl-C or Ctrl-Break.\n"
    "2 for a command line refused before anything runs; 3 when the simulated PC ended\n"
    "the run itself (its time limit, a processor fault); 4 when the picture was saved\n"
    "but the recording could not be written.\n";

// What the build was made from, for --version: the commit the build was
// configured at and the libraries it was built against (the build system
// says which; a build without it knows neither).
#ifndef LUMI_COMMIT
#define LUMI_COMMIT "unknown"
#endif
#ifndef LUMI_LIBRARIES
#define LUMI_LIBRARIES ""
#endif

void print_version(const char* program) {
    std::printf("%s: Lumigrab Stand-Alone Driver Version 1.13 on the simulated PC\n", program);
    std::printf("commit: %s\n", LUMI_COMMIT);
#if defined(__clang__)
    std::printf("compiler: clang %s\n", __clang_version__);
#elif defined(__GNUC__)
    std::printf("compiler: GCC %s\n", __VERSION__);
#endif
    std::string libraries = LUMI_LIBRARIES;
#ifdef LUMI_HAVE_X86EMU
    libraries += std::string(libraries.empty() ? "" : ", ") + "libx86emu (lumisim --dos)";
#endif
    std::printf("libraries: %s\n", libraries.empty() ? "none named" : libraries.c_str());
}

// The monitor's options, as given.
struct MonitorOptions {
    std::string display = "auto", speed, record, hold;
    double pause_at = -1;
    bool pause_at_capture_end = false;
};

// A usage error: the message, and where the options are listed; status 2.
int usage_error(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", program, message.c_str(), program);
    return 2;
}

int usage_error(const std::string& message) { return usage_error("lumisim", message); }

// The monitor the options ask for, or null for none; false after an error.
bool open_monitor(const MonitorOptions& m, bool auto_keys, std::unique_ptr<Monitor>& monitor, std::string& display,
                  std::string& error) {
    display = m.display;
    if (display == "auto") {
        if ((WEB_PAGE || is_terminal(STDIN_FILENO)) && window_available()) display = "window";
        else if (is_terminal(STDOUT_FILENO) && terminal_view_available()) display = "terminal";
        else display = "none";
    }
    std::vector<std::unique_ptr<View>> views;
    if (display == "window") {
        auto view = open_window(error);
        if (!view) return false;
        views.push_back(std::move(view));
    } else if (display == "terminal") {
        auto view = open_terminal_view(error);
        if (!view) return false;
        views.push_back(std::move(view));
    }
    if (!m.record.empty()) {
        auto view = open_recording(m.record, error);
        if (!view) return false;
        views.push_back(std::move(view));
    }
    if (views.empty() && m.pause_at < 0 && !m.pause_at_capture_end) return true;
    Pace pace;
    std::string speed = m.speed.empty() ? (display == "none" ? "max" : "realtime") : m.speed;
    if (speed == "realtime") {
        pace.max = false;
    } else if (speed != "max") {
        pace.max = false;
        pace.factor = std::strtod(speed.c_str(), nullptr);
    }
    // The terminal's keys reach the program through the monitor, except in
    // the terminal view, which reads them itself.
    bool terminal_keys = !auto_keys && display != "terminal" && is_terminal(STDIN_FILENO);
    monitor = std::make_unique<Monitor>(std::move(views), pace, terminal_keys);
    if (m.pause_at >= 0) monitor->pause_at(m.pause_at);
    if (m.pause_at_capture_end) monitor->pause_at_capture_end();
    // A person at the window or the terminal sees the finished picture
    // until a key; a script (keys answered at once) or a run with nothing
    // on the screen goes on.  The page keeps its picture itself.
    Hold hold;
    std::string h = m.hold.empty() ? (auto_keys || display == "none" || WEB_PAGE ? "none" : "key") : m.hold;
    if (h == "key") {
        hold.kind = Hold::key;
    } else if (h != "none") {
        hold.kind = Hold::seconds;
        hold.seconds_of_wall = std::strtod(h.c_str(), nullptr);
    }
    monitor->hold_at_end(hold);
    return true;
}

constexpr double MAX_TIME_LIMIT_S = 1e6;

// The exit status of a run whose picture was saved (the driver's 0) but one
// of whose own outputs (the report, the screenshot, the recording) could
// not be written.  2 stays for bad input, refused before any run.
constexpr int OUTPUT_FAILED = 4;

// An I/O port as 0x220, 220h or 544.  Digits with a leading zero (0220)
// would be octal to strtol and are refused, as is anything malformed.
bool parse_port(const std::string& text, long& port, std::string& error) {
    auto hex_digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 8 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    std::string digits;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
        base = 16;
        if (!hex_digits(digits)) digits.clear();
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        digits = text.substr(0, text.size() - 1);
        base = 16;
        if (!hex_digits(digits)) digits.clear();
    } else if (!text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789") == std::string::npos) {
        if (text.size() > 1 && text[0] == '0') {
            std::string d = text.substr(text.find_first_not_of('0') == std::string::npos ? text.size() - 1 : text.find_first_not_of('0'));
            error = "--board: " + text + " has a leading zero; write 0x" + d + " or " + d + "h for a hex port, " + d +
                    " for a decimal one";
            return false;
        }
        digits = text;
    }
    if (digits.empty()) {
        error = "--board: not an I/O port: " + text + " (write 0x220, 220h or 544)";
        return false;
    }
    port = std::strtol(digits.c_str(), nullptr, base);
    if (port > 0x3FD) {
        error = "--board: not an I/O port: " + text + " (the card's three registers must fit below 400h)";
        return false;
    }
    return true;
}

// The ports the driver probes for the card, in its order.
bool driver_probes(long port) {
    for (uint16_t p : PREFERRED_PORTS)
        if (port == p) return true;
    for (const auto& range : PROBED_RANGES)
        if (port >= range[0] && port <= range[1] && (port - range[0]) % PROBE_STEP == 0) return true;
    return false;
}

bool parse_count(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == 0 && value >= 0;
}

// A level of the raw sample scale: a number from 0 to 63.
bool parse_level(const std::string& text, double& level) {
    if (text.empty()) return false;
    char* end = nullptr;
    level = std::strtod(text.c_str(), &end);
    return *end == 0 && level >= 0 && level <= 63;
}

bool parse_seed(const std::string& text, unsigned long long& seed) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    seed = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// The display adapters --adapter names, in the order its help lists them:
// parsing, the help line, the refusals and --modes's listing all read
// this table.
struct AdapterName {
    const char* name;
    adapter_family family;
};

constexpr AdapterName ADAPTERS[] = {
    {"vga", adapter_family::vga},
    {"et3000", adapter_family::tseng},
    {"paradise", adapter_family::paradise},
    {"ati", adapter_family::ati},
};

const char* adapter_name(adapter_family family) {
    for (const AdapterName& a : ADAPTERS)
        if (a.family == family) return a.name;
    return "vga";
}

// The names --adapter takes, "auto, vga, et3000, paradise or ati", with
// `last` between the last two.
std::string adapter_names(const char* last) {
    std::string names = "auto";
    for (size_t k = 0; k < std::size(ADAPTERS); ++k)
        names += (k + 1 < std::size(ADAPTERS) ? ", " : last) + std::string(ADAPTERS[k].name);
    return names;
}

sim::AdapterFamily adapter_for_args(const std::vector<std::string>& args) {
    // The family of the mode the command line asks for: the last /m option
    // of the option scan that names a mode of the table.
    sim::AdapterFamily family = sim::AdapterFamily::vga;
    for (size_t i = 0; i < args.size() && !args[i].empty() && args[i][0] == '/'; ++i) {
        if (args[i].size() < 2 || (args[i][1] != 'm' && args[i][1] != 'M')) continue;
        int mode = std::atoi(args[i].c_str() + 2);
        const mode_row* row = mode > 0 && mode <= 0x7FFF ? find_mode((int16_t)mode) : nullptr;
        if (row != nullptr) family = sim::adapter_for(row->family);
    }
    return family;
}

void list_modes() {
    std::printf("# mode bios adapter width height bits planes line_bytes saved listed grays styles\n");
    for (const mode_row& row : mode_table) {
        if (row.capture == capture_routine::none) continue;
        const screen_geometry& g = row.geometry;
        std::printf("%d %02Xh %s %u %u %u %u %u %d %d %d ", row.option, row.bios_mode, adapter_name(row.family),
                    g.width, g.height, g.bits_per_pixel, g.planes, g.bytes_per_line, (row.flags & MODE_SAVED) != 0,
                    (row.flags & MODE_LISTED) != 0, (row.flags & MODE_GRAYS) != 0);
        for (uint8_t style = 1; style <= 4; ++style) std::printf("%u", drawn_style(row, style));
        std::printf("\n");
    }
}

// The report and the screenshot are written whole or not at all; a write
// that fails (a full disk) is said with its reason, and an older file of
// the name stays.
bool write_report(const std::string& text, const std::string& path) {
    std::string error;
    if (write_output_file(path, text, error)) return true;
    std::fprintf(stderr, "lumisim: cannot write the report %s: %s\n", path.c_str(), error.c_str());
    return false;
}

bool write_screenshot(const sim::Screen& screen, const std::string& path) {
    if (!screen.graphics || screen.width <= 0) {
        std::fprintf(stderr, "lumisim: no graphics picture was shown; no screenshot written\n");
        return false;
    }
    int size = 0;
    unsigned char* png = stbi_write_png_to_mem(screen.rgb.data(), screen.width * 3, screen.width, screen.height, 3, &size);
    std::string error = "out of memory";
    bool written = png != nullptr && write_output_file(path, std::string((const char*)png, (size_t)size), error);
    STBIW_FREE(png);
    if (!written) std::fprintf(stderr, "lumisim: cannot write the screenshot %s: %s\n", path.c_str(), error.c_str());
    return written;
}

// Where a file lands: its folder, as the file system knows it however the
// path spells it, and its name in that folder.
struct Place {
    bool known = false;
    dev_t device = 0;
    ino_t folder = 0;
    std::string name;
};

bool same_folder(const Place& a, const Place& b) {
    return a.known && b.known && a.device == b.device && a.folder == b.folder;
}

Place host_place(const std::string& path) {
    Place p;
    struct stat st;
    size_t slash = path.find_last_of('/');
    p.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::stat(OutputFile::folder_of(path).c_str(), &st) != 0) return p;
    p.known = true;
    p.device = st.st_dev;
    p.folder = st.st_ino;
    return p;
}

std::string upper(std::string s) {
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

// A name as DOS makes it: its base cut to 8 characters, its extension to 3,
// in capitals; a dot with nothing after it is dropped ("TRAIL." is the file
// TRAIL).
std::string dos_form(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot).substr(0, 8);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1).substr(0, 3);
    return upper(extension.empty() ? base : base + "." + extension);
}

// True when DOS, looking `dos_name` up in a folder, may take the host file
// `host_name` for it: DOS sees names without their case and as it cuts them.
bool dos_may_take(const std::string& dos_name, const std::string& host_name) {
    return upper(host_name) == upper(dos_name) || upper(host_name) == dos_form(dos_name);
}

bool is_dos_device(const std::string& name) {
    std::string base = upper(name.substr(0, name.find('.')));
    for (const char* device : {"NUL", "CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"})
        if (base == device) return true;
    return false;
}

// Where the driver's picture, the DOS file name `dos_path`, lands in the
// drive folder `drive`: each folder of the path found as DOS finds it (in
// any case, and as DOS cuts the name), and the file's name as the driver
// gives it.  Unknown when the path leads nowhere DOS could save or names a
// device.  `host_folder`, when given, is set to the host path of the
// picture's folder.
Place picture_place(const std::string& drive, const std::string& dos_path, std::string* host_folder = nullptr) {
    Place none;
    std::string text = dos_path;
    if (text.size() >= 2 && text[1] == ':') {
        if (std::toupper((unsigned char)text[0]) != 'C') return none;
        text.erase(0, 2);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
        std::string part = text.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    if (parts.empty() || is_dos_device(parts.back())) return none;
    std::string folder = drive;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (is_dos_device(parts[i])) return none;
        auto is_folder = [](const std::string& path) {
            struct stat st;
            return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        };
        std::string found;
        if (is_folder(folder + "/" + parts[i])) {
            found = parts[i];
        } else if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != ".." && dos_may_take(parts[i], name) && is_folder(folder + "/" + name)) {
                    found = name;
                    break;
                }
            }
            ::closedir(d);
        }
        if (found.empty()) return none;
        folder += "/" + found;
    }
    Place p = host_place(folder + "/" + parts.back());
    if (host_folder) *host_folder = folder;
    return p;
}

// An output of the run that would replace the picture, another output or
// a file the run reads: the refusal, or "" when each has a file of its own.
struct NamedFile {
    const char* what;
    std::string path;
};

std::string files_clash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                        const std::string& drive, const std::vector<std::string>& driver_args) {
    auto same_file = [](const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    };
    Place picture = driver_args.empty() ? Place{} : picture_place(drive, driver_args.back());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        Place here = host_place(out.path);
        std::string head = std::string("the ") + out.what + " " + out.path;
        if (same_folder(here, picture) && dos_may_take(picture.name, here.name))
            return head + " would replace the picture " + driver_args.back();
        for (size_t k = 0; k < i; ++k) {
            Place there = host_place(outputs[k].path);
            if ((same_folder(here, there) && here.name == there.name) || same_file(out.path, outputs[k].path))
                return head + " is also the " + outputs[k].what + " " + outputs[k].path;
        }
        for (const NamedFile& in : inputs) {
            Place there = host_place(in.path);
            if ((same_folder(here, there) && here.name == there.name) || same_file(out.path, in.path))
                return head + " would replace the " + in.what + " " + in.path;
        }
    }
    return "";
}

// The number of an option as the driver reads it: white space skipped, a
// sign, the decimal digits up to the first other character, taken modulo
// 65536.
int16_t driver_number(const char* text) {
    while (std::isspace((unsigned char)*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint16_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) n = (uint16_t)(n * 10 + (uint16_t)(*text - '0'));
    return (int16_t)(negative ? (uint16_t)-n : n);
}

// Whether the driver saves the picture of the mode the arguments choose:
// the last /m of the option scan that the driver takes (a refused one
// keeps the mode it had).
bool saves_picture(const std::vector<std::string>& args) {
    const mode_row* mode = find_mode(19);
    for (size_t i = 0; i < args.size() && !args[i].empty() && args[i][0] == '/'; ++i) {
        if (args[i].size() < 2 || (args[i][1] != 'm' && args[i][1] != 'M')) continue;
        if (const mode_row* row = find_mode(driver_number(args[i].c_str() + 2))) mode = row;
    }
    return mode != nullptr && (mode->flags & MODE_SAVED) != 0;
}

// The fields a capture's alignment takes on the card before the picture's
// first column, as the arguments set them: the horizontal centering (100
// unless a /h says otherwise), the two fields that end the check of the
// fields' order, and the field that the column plan of the mode (6 and 14)
// lets pass first.
int capture_lead(const std::vector<std::string>& args) {
    int hcenter = DEFAULT_SETTINGS.hcenter;
    const mode_row* mode = find_mode(DEFAULT_SETTINGS.graphics_mode);
    for (size_t i = 0; i < args.size() && !args[i].empty() && args[i][0] == '/'; ++i) {
        if (args[i].size() < 2) continue;
        char option = (char)std::tolower((unsigned char)args[i][1]);
        int16_t n = driver_number(args[i].c_str() + 2);
        if (option == 'h') hcenter = n;
        if (option == 'm' && find_mode(n)) mode = find_mode(n);
    }
    return hcenter + 2 + (find_plan(mode->capture)->lead_field ? 1 : 0);
}

// 8387 as "8,387".
std::string with_commas(long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The picture the run saved, as the host finds it once the run is over
// (the file in its folder, its header's size), or the error the program
// ended with: the line over the held picture.
EndNote end_note(const sim::MachineConfig& config, const std::vector<std::string>& args, const sim::RunResult& result,
                 bool graphics_shown) {
    EndNote note;
    if (args.empty() || !graphics_shown) return note;  // the usage text, or an error before any picture
    if (!saves_picture(args)) {
        note.not_saved = true;
        return note;
    }
    if (result.exit_status != 0) {
        // The driver's own words, the last line it printed (before "Press
        // any key").
        const std::string& text = result.console;
        size_t end = text.size();
        while (end > 0) {
            size_t start = text.find_last_of("\r\n", end - 1);
            start = start == std::string::npos ? 0 : start + 1;
            std::string line = text.substr(start, end - start);
            while (!line.empty() && std::isspace((unsigned char)line.back())) line.pop_back();
            if (!line.empty() && line.rfind("Press any key", 0) != 0) {
                note.line = line;
                break;
            }
            end = start > 0 ? start - 1 : 0;
        }
        return note;
    }
    std::string folder;
    Place place = picture_place(config.directory, args.back(), &folder);
    note.line = "Saved " + dos_form(place.known ? place.name : args.back());
    if (!place.known) return note;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return note;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (dos_may_take(place.name, name)) {
            found = folder + "/" + name;
            break;
        }
    }
    ::closedir(d);
    struct stat st;
    if (found.empty() || ::stat(found.c_str(), &st) != 0) return note;
    // The picture's size from the PCX header: the window's corners.
    std::ifstream in(found, std::ios::binary);
    unsigned char header[12] = {};
    if (in.read((char*)header, sizeof header)) {
        int width = (header[8] | header[9] << 8) - (header[4] | header[5] << 8) + 1;
        int height = (header[10] | header[11] << 8) - (header[6] | header[7] << 8) + 1;
        note.line += ", " + std::to_string(width) + " \xC3\x97 " + std::to_string(height);  // ×
    }
    note.line += ", " + with_commas((long long)st.st_size) + " bytes";
    return note;
}

// Why the drive has no folder that takes the picture, or "": the driver
// says "Can not create" only once the capture is over, so the person is
// told before it starts.  The folder is looked up by the simulated DOS
// itself, on a machine of its own that runs nothing; the host folder it
// finds must take a new file (a read-only file system takes none).
std::string picture_folder_problem(const sim::MachineConfig& config, const std::string& picture) {
    if (picture.size() >= 2 && picture[1] == ':' && std::toupper((unsigned char)picture[0]) != 'C')
        return "the simulated PC has no drive " + picture.substr(0, 2) + ", only C:";
    size_t cut = picture.find_last_of("\\/");
    std::string folder = cut != std::string::npos ? picture.substr(0, cut + 1)
                         : picture.size() >= 2 && picture[1] == ':' ? picture.substr(0, 2)
                                                                    : "";
    std::string drive = config.directory == "." ? "the current folder" : "the folder " + config.directory;
    std::string shown = folder.size() > 1 && folder.back() != ':' ? folder.substr(0, folder.size() - 1) : folder;
    sim::MachineConfig probe_config;
    probe_config.directory = config.directory;
    probe_config.board_port.reset();
    sim::Machine probe(probe_config);
    // A plain name in the folder: only the folder can be missing.
    if (probe.file_attributes((folder + "X").c_str()) == -sim::DOS_ERROR_PATH_NOT_FOUND)
        return "drive C: (" + drive + ") has no folder " + shown;
    std::string host_folder;
    if (!picture_place(config.directory, folder + "X", &host_folder).known) return "";
    OutputFile file;
    std::string error;
    if (!file.create(host_folder + "/X", error)) {
        std::string reason = error.substr(error.rfind(": ") == std::string::npos ? 0 : error.rfind(": ") + 2);
        return (shown.empty() || shown == "\\" || shown == "/" || shown.back() == ':' ? "drive C: (" + drive + ")"
                                                                                   : "the folder " + shown) +
               " takes no new file: " + reason;
    }
    return "";
}

// A scene named as a test card that is not there (testcard:movin): the
// ones there are, unless a file has that very name, which is then the
// scene.
std::string test_card_problem(const std::string& scene) {
    if (upper(scene).rfind("TESTCARD", 0) != 0 || scene == "testcard" || scene == "testcard:moving") return "";
    struct stat st;
    if (::lstat(scene.c_str(), &st) == 0) return "";
    return "--scene: there is no test card " + scene + " (and no file of that name): the test cards are testcard and "
           "testcard:moving";
}

// The driver's arguments must be ones DOS could pass: the same check for a
// native run and for --dos, before any machine runs.
bool dos_could_pass(const char* program, const std::vector<std::string>& args) {
    std::string problem = sim::dos_command_line_problem(args);
    if (problem.empty()) return true;
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return false;
}


// What the options have set so far.
struct Command {
    const char* program;   // lumisim or lumigrab
    bool machine_options;  // lumisim, which takes the machine options
    sim::MachineConfig config;
    std::string report_path, screenshot_path, dos_path, scene_name;
    const AdapterName* adapter = nullptr;  // null: auto, the family the chosen mode needs
    double scene_start = 0;
    bool auto_keys = false, heap_given = false;
    MonitorOptions monitor;
};

// Which command takes an option, and where its --help lists it.
enum : uint8_t {
    MACHINE = 1,   // a machine option of lumisim
    MONITOR = 2,   // the monitor's: lumisim's and lumigrab's, in a list of their own
    LUMIGRAB = 4,  // one of lumigrab's own
};

// What an option's setter made of its value: taken; refused (the usage
// error is the option's `wanted`, or the setter's own words when it says
// why); or the command ends here with status 0 (a help text, a listing).
enum class Taken : uint8_t { yes, refused, done };

// One option of lumisim or lumigrab: the parser and both --help texts read
// this row.  `take` parses the value ("" for an option that takes none) and
// sets what it says.
struct Option {
    const char* name;
    const char* value;  // the form of its value; nullptr when it takes none
    uint8_t takers;     // MACHINE, MONITOR, LUMIGRAB
    std::string wanted;  // the usage error for a value missing or refused
    Taken (*take)(Command& c, const std::string& value, std::string& why);
    std::string help;           // its lines in --help, '\n' between them
    const char* lumigrab_help;  // lumigrab's lines when they differ; nullptr when the same
};

// A number of seconds from 0 (or more than 0) to 1000000, as the time
// options take it.
bool parse_seconds(const std::string& text, double& seconds, bool zero) {
    char* end = nullptr;
    if (!text.empty()) seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0 && (zero ? seconds >= 0 : seconds > 0) &&
           seconds <= MAX_TIME_LIMIT_S;
}

// A factor or a number of seconds for the monitor: a number from 0 (or
// more than 0) to 1000000.
bool parse_amount(const std::string& text, bool zero) {
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && (zero ? n >= 0 : n > 0) && n <= 1e6;
}

void print_lumisim_help();
void print_lumigrab_help();

Taken taken(bool ok) { return ok ? Taken::yes : Taken::refused; }

// lumisim's machine options in the order its --help lists them, then the
// monitor's; lumigrab lists the monitor's first, then its own.
const Option OPTIONS[] = {
    {"--scene", "FILE|testcard|testcard:moving|camera:DEVICE", MACHINE | LUMIGRAB,
     "--scene needs a file name, testcard, testcard:moving or camera:DEVICE",
     [](Command& c, const std::string& v, std::string&) {
         c.scene_name = v;
         return taken(!v.empty());
     },
     "what the camera shows: a PNG, JPEG, BMP or PGM/PPM picture;\n"
     "a video (MP4, AVI, MKV, WebM, animated GIF), each field\n"
     "showing the frame of its moment of virtual time, looping;\n"
     "the built-in test card (default); the test card with a\n"
     "white ball crossing it left to right at 40 frame columns a\n"
     "second (testcard:moving); or a V4L2 webcam, e.g.\n"
     "camera:/dev/video0, showing its latest frame by the wall\n"
     "clock (use it with --speed realtime); a picture or a video\n"
     "frame has at most 16384 pixels on a side and 50 million in\n"
     "all, and is scaled to 640 x 480",
     "what the camera shows: a picture or a video file, the test\n"
     "card (default), the test card with a moving ball, or a V4L2\n"
     "webcam (lumisim --help tells more)"},
    {"--scene-start", "SECONDS", MACHINE, "--scene-start needs a number of seconds, at least 0 and at most 1000000",
     [](Command& c, const std::string& v, std::string&) { return taken(parse_seconds(v, c.scene_start, true)); },
     "where in the video (or testcard:moving) virtual time 0 is\n"
     "(default 0)",
     nullptr},
    {"--board", "PORT|none", MACHINE, "--board needs a port or none",
     [](Command& c, const std::string& v, std::string& why) {
         if (v == "none") {
             c.config.board_port.reset();
             return Taken::yes;
         }
         long port = 0;
         if (!parse_port(v, port, why)) return Taken::refused;
         if (!driver_probes(port))
             std::fprintf(stderr,
                          "lumisim: warning: the driver looks for the card only at 220h, 230h, 240h, 100h-1ECh "
                          "and 200h-3ACh in steps of 4h; it will not find it at %lXh\n",
                          port);
         c.config.board_port = (uint16_t)port;
         return Taken::yes;
     },
     "the card's I/O port, e.g. 0x300, 300h or 768 (default 0x220),\n"
     "or no card at all",
     nullptr},
    {"--keys", "auto", MACHINE, "--keys takes the word auto",
     [](Command& c, const std::string& v, std::string&) {
         c.auto_keys = true;
         return taken(v == "auto");
     },
     "answer every wait for a key at once; without it the keys come\n"
     "from the terminal, or from standard input when it is not one\n"
     "(read one key at a time as the driver asks; once it is\n"
     "exhausted, every wait is answered at once); in such a key\n"
     "script byte 03h is Ctrl-C and the two bytes 00h 00h are\n"
     "Ctrl-Break, which a DOS program (--dos) meets as DOS and\n"
     "the BIOS raise them",
     nullptr},
    {"--cpu", "PROFILE", MACHINE, "--cpu needs a profile name",
     [](Command& c, const std::string& v, std::string& why) {
         if (v == "list") {
             for (const sim::CpuProfile& p : sim::cpu_profiles())
                 std::printf("%-12s %s\n", p.name.c_str(), p.description.c_str());
             return Taken::done;
         }
         const sim::CpuProfile* p = sim::find_cpu_profile(v);
         if (!p) {
             std::string names;
             for (const sim::CpuProfile& profile : sim::cpu_profiles())
                 names += (names.empty() ? "" : ", ") + profile.name;
             why = "--cpu: no profile named " + v + "; the profiles are " + names + " (--cpu list describes them)";
             return Taken::refused;
         }
         c.config.cpu = *p;
         return Taken::yes;
     },
     "the processor: 386dx33 (default), 386sx16, 486dx2-66 (fast),\n"
     "pentium-133, slow; --cpu list describes them",
     nullptr},
    {"--adapter", "KIND", MACHINE, "--adapter takes " + adapter_names(" or "),
     [](Command& c, const std::string& v, std::string& why) {
         c.adapter = nullptr;
         if (v == "auto") return Taken::yes;
         for (const AdapterName& a : ADAPTERS)
             if (v == a.name) c.adapter = &a;
         if (c.adapter == nullptr) why = "--adapter: no adapter named " + v + "; it takes " + adapter_names(" or ");
         return taken(c.adapter != nullptr);
     },
     "auto (default: the family the chosen mode needs)" + adapter_names(", ").substr(4), nullptr},
    {"--signal-loss-after", "N", MACHINE, "--signal-loss-after needs a number of fields",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         if (!parse_count(v, n)) return Taken::refused;
         c.config.signal_loss_after = n;
         return Taken::yes;
     },
     "the camera goes dark after N fields of the run", nullptr},
    {"--signal", "ntsc|pal|240p", MACHINE, "--signal takes ntsc, pal or 240p",
     [](Command& c, const std::string& v, std::string&) {
         if (v != "ntsc" && v != "pal" && v != "240p") return Taken::refused;
         c.config.signal.standard = v == "pal"    ? sim::SignalStandard::pal
                                    : v == "240p" ? sim::SignalStandard::p240
                                                  : sim::SignalStandard::ntsc;
         return Taken::yes;
     },
     "the camera's video standard: ntsc (default), 59.94 interlaced\n"
     "fields a second of 262.5 lines; pal, 50 interlaced fields of\n"
     "312.5 lines, the scene spread over its 576 picture lines;\n"
     "240p, a game console's 60.1 fields of 262 lines, every field\n"
     "alike, showing the scene's even lines",
     nullptr},
    {"--noise", "LEVEL", MACHINE, "--noise needs a level in raw sample steps, from 0 to 63",
     [](Command& c, const std::string& v, std::string&) {
         return taken(parse_level(v, c.config.signal.impairments.noise));
     },
     "white noise of this standard deviation on every sample, in\n"
     "the card's raw levels (0-63 scale; 0 none, the default)",
     nullptr},
    {"--jitter", "NS", MACHINE, "--jitter needs a number of nanoseconds up to 10000",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         if (!parse_count(v, n) || n > sim::MAX_JITTER_NS) return Taken::refused;
         c.config.signal.impairments.jitter_ns = (uint32_t)n;
         return Taken::yes;
     },
     "each line's timing moves by up to NS nanoseconds either way\n"
     "(at most 10000), as a worn tape's does",
     nullptr},
    {"--hum", "LEVEL", MACHINE, "--hum needs a level in raw sample steps, from 0 to 63",
     [](Command& c, const std::string& v, std::string&) {
         return taken(parse_level(v, c.config.signal.impairments.hum));
     },
     "a bar of mains hum of this amplitude in raw levels, rolling\n"
     "through the picture (60 Hz mains; 50.05 Hz under pal)",
     nullptr},
    {"--seed", "N", MACHINE, "--seed needs a whole number from 0 to 2^64-1",
     [](Command& c, const std::string& v, std::string&) {
         unsigned long long seed = 0;
         if (!parse_seed(v, seed)) return Taken::refused;
         c.config.signal.impairments.seed = seed;
         return Taken::yes;
     },
     "the seed of the noise and the jitter (default 1): the same\n"
     "seed gives the same bytes",
     nullptr},
    {"--signal-start-after", "N", MACHINE, "--signal-start-after needs a number of fields",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         if (!parse_count(v, n)) return Taken::refused;
         c.config.signal.impairments.start_after = n;
         return Taken::yes;
     },
     "no signal at all until field N: a camera switched on late", nullptr},
    {"--report", "FILE", MACHINE, "--report needs a file name",
     [](Command& c, const std::string& v, std::string&) {
         c.report_path = v;
         return taken(!v.empty());
     },
     "write JSON facts of the run to FILE", nullptr},
    {"--screenshot", "FILE.png", MACHINE, "--screenshot needs a file name",
     [](Command& c, const std::string& v, std::string&) {
         c.screenshot_path = v;
         return taken(!v.empty());
     },
     "write what the monitor showed when the capture ended", nullptr},
    {"--heap", "BYTES", MACHINE, "--heap needs a number of bytes up to 65535",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         if (!parse_count(v, n) || n > 65535) return Taken::refused;
         c.config.heap_limit = (uint32_t)n;
         c.heap_given = true;
         return Taken::yes;
     },
     "memory the program may allocate (default 49152)", nullptr},
    {"--disk-free", "BYTES", MACHINE, "--disk-free needs a number of bytes",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         if (!parse_count(v, n)) return Taken::refused;
         c.config.disk_free = n;
         return Taken::yes;
     },
     "space left on drive C: (default the folder's free space, at\n"
     "most 2 GiB: what a FAT16 drive holds)",
     nullptr},
    {"--drive", "DIR", MACHINE, "--drive needs an existing folder",
     [](Command& c, const std::string& v, std::string&) {
         if (!std::filesystem::is_directory(v)) return Taken::refused;
         c.config.directory = v;
         return Taken::yes;
     },
     "the host folder that is the simulated DOS's drive C: and its\n"
     "current directory (default the current folder); no file\n"
     "operation reaches outside it",
     nullptr},
    {"--drive-fault", "KIND", MACHINE, "--drive-fault takes write-protect or not-ready",
     [](Command& c, const std::string& v, std::string&) {
         if (v != "write-protect" && v != "not-ready") return Taken::refused;
         c.config.drive_fault = v == "write-protect" ? sim::DriveFault::write_protect : sim::DriveFault::not_ready;
         return Taken::yes;
     },
     "write-protect or not-ready: the drive fails every create,\n"
     "delete and rename (not-ready: every access) as DOS's critical\n"
     "error; the DOS program meets it through INT 24h",
     nullptr},
    {"--dos", "FILE", MACHINE, "--dos needs the file name of the DOS program",
     [](Command& c, const std::string& v, std::string& why) {
         c.dos_path = v;
         if (v.empty()) return Taken::refused;
         std::vector<uint8_t> image;
         return taken(sim::read_dos_program(v, image, why));
     },
     "run the DOS program FILE (build/dos/LUMIGRAB.COM) on an\n"
     "emulated 386 instead of the native build",
     nullptr},
    {"--time-limit", "SECONDS", MACHINE, "--time-limit needs a number of seconds, more than 0 and at most 1000000",
     [](Command& c, const std::string& v, std::string&) {
         double seconds = 0;
         if (!parse_seconds(v, seconds, false)) return Taken::refused;
         c.config.time_limit = (sim::picos)(seconds * (double)sim::PS_PER_S);
         return Taken::yes;
     },
     "end a run that goes past this much virtual time (default 600;\n"
     "an endless loop of the DOS program reaches it at once)",
     nullptr},
    {"--exact", nullptr, MACHINE, "",
     [](Command& c, const std::string&, std::string&) {
         c.config.fast_forward = false;
         return Taken::yes;
     },
     "make every poll of the program one by one, as the processor\n"
     "does (slower; by default the polls that cannot see a change\n"
     "are counted in bulk, with the same bytes); LUMI_EXACT=1 too",
     nullptr},
    {"--modes", nullptr, MACHINE, "",
     [](Command&, const std::string&, std::string&) {
         list_modes();
         return Taken::done;
     },
     "list the graphics modes of /m, one a line (see below)", nullptr},
    {"--pause-at", "SECONDS|capture-end", MACHINE,
     "--pause-at needs capture-end or a number of seconds, at least 0 and at most 1000000",
     [](Command& c, const std::string& v, std::string&) {
         if (v == "capture-end") {
             c.monitor.pause_at_capture_end = true;
             return Taken::yes;
         }
         double seconds = -1;
         if (!parse_seconds(v, seconds, true)) return Taken::refused;
         c.monitor.pause_at = seconds;
         return Taken::yes;
     },
     "stop the machine at this virtual time, or once the card's\n"
     "capture has ended with the finished picture on the screen,\n"
     "the monitor showing it, until Pause is pressed in the window\n"
     "(Ctrl-P in the terminal)",
     nullptr},
    {"--help", nullptr, MACHINE | LUMIGRAB, "",
     [](Command& c, const std::string&, std::string&) {
         if (c.machine_options) print_lumisim_help();
         else print_lumigrab_help();
         return Taken::done;
     },
     "this text", "this text (-h or /? alone say the same)"},
    {"--version", nullptr, MACHINE | LUMIGRAB, "",
     [](Command& c, const std::string&, std::string&) {
         print_version(c.program);
         return Taken::done;
     },
     "the version, the commit it was built from and the libraries", nullptr},
    {"--display", "auto|window|terminal|none", MONITOR, "--display takes auto, window, terminal or none",
     [](Command& c, const std::string& v, std::string&) {
         if (v != "auto" && v != "window" && v != "terminal" && v != "none") return Taken::refused;
         c.monitor.display = v;
         return Taken::yes;
     },
     "where the simulated PC's screen shows: a window, the\n"
     "terminal (text, and pictures in coloured blocks), or\n"
     "nowhere; auto (default): a window when a display server is\n"
     "reachable and standard input is a terminal, else the\n"
     "terminal when standard output is one, else none",
     nullptr},
    {"--speed", "realtime|max|N", MONITOR, "--speed takes realtime, max or a factor more than 0 and at most 1000000",
     [](Command& c, const std::string& v, std::string&) {
         if (v != "realtime" && v != "max" && !parse_amount(v, false)) return Taken::refused;
         c.monitor.speed = v;
         return Taken::yes;
     },
     "realtime: virtual time follows the wall clock (the default\n"
     "whenever the screen shows); max: as fast as it goes (the\n"
     "default otherwise); N: N times the card's pace",
     nullptr},
    {"--record", "FILE", MONITOR, "--record needs a file name",
     [](Command& c, const std::string& v, std::string&) {
         c.monitor.record = v;
         return taken(!v.empty());
     },
     "write what the monitor showed, 30 frames a second of\n"
     "virtual time, as an animated .gif, .apng or an .mp4 video",
     nullptr},
    {"--hold", "SECONDS|key|none", MONITOR,
     "--hold takes key, none or a number of seconds, at least 0 and at most 1000000",
     [](Command& c, const std::string& v, std::string&) {
         if (v != "key" && v != "none" && !parse_amount(v, true)) return Taken::refused;
         c.monitor.hold = v;
         return Taken::yes;
     },
     "how long the finished picture stays on the monitor once the\n"
     "program has ended, with what was saved over it: until a key\n"
     "(the default in the window and the terminal), SECONDS (a\n"
     "key ends it sooner) or not at all (the default with\n"
     "--display none, and with lumisim's --keys auto); a\n"
     "recording always ends on it, held for 2 s",
     nullptr},
};

// The options a command takes, in the order its --help lists them:
// lumisim's machine options then the monitor's; lumigrab's the monitor's
// then its own.
std::vector<const Option*> options_of(bool machine_options) {
    std::vector<const Option*> list;
    for (uint8_t takers : {machine_options ? MACHINE : MONITOR, machine_options ? MONITOR : LUMIGRAB})
        for (const Option& o : OPTIONS)
            if (o.takers & takers) list.push_back(&o);
    return list;
}

// The option `name` of a command, or null.
const Option* find_option(const std::string& name, bool machine_options) {
    for (const Option* o : options_of(machine_options))
        if (name == o->name) return o;
    return nullptr;
}

void print_option_help(const Option& o, bool lumigrab) {
    print_option_entry(std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : ""),
                       lumigrab && o.lumigrab_help ? o.lumigrab_help : o.help);
}

void print_lumisim_help() {
    std::fputs(LUMISIM_HELP_HEAD, stdout);
    for (const Option* o : options_of(true))
        if (o->takers & MACHINE) print_option_help(*o, false);
    std::fputs(LUMISIM_HELP_NOTES, stdout);
    std::fputs("\nThe monitor (lumigrab takes these too, before its own arguments):\n", stdout);
    for (const Option* o : options_of(true))
        if (o->takers & MONITOR) print_option_help(*o, false);
    std::fputs("\n", stdout);
    std::fputs(MONITOR_KEYS, stdout);
}

// The /m line of lumigrab's --help: the modes of the table that /m offers,
// those the driver saves first, filled into 80 columns.
void print_mode_help() {
    std::vector<std::string> saved, shown;
    for (const mode_row& row : mode_table) {
        if (row.capture == capture_routine::none) continue;
        std::string number = std::to_string(row.option);
        if (row.option == DEFAULT_SETTINGS.graphics_mode) number += " (default)";
        ((row.flags & MODE_SAVED) ? saved : shown).push_back(number);
    }
    std::string text = "graphics mode:";
    for (size_t k = 0; k < saved.size(); ++k) text += " " + saved[k] + ",";
    text += " or the Super VGA modes";
    for (size_t k = 0; k < shown.size(); ++k)
        text += (k == 0 ? " " : k + 1 < shown.size() ? ", " : " and ") + shown[k];
    text += ", which are shown but not saved";
    std::string line = "  /mn  ";
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        if (line.size() + 1 + word.size() > 80) {
            std::printf("%s\n", line.c_str());
            line = "       ";
        }
        line += " " + word;
        start = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

void print_lumigrab_help() {
    std::fputs(LUMIGRAB_HELP_HEAD, stdout);
    print_mode_help();
    std::fputs(LUMIGRAB_HELP_DRIVER, stdout);
    for (const Option* o : options_of(false)) print_option_help(*o, true);
    std::fputs("\n", stdout);
    std::fputs(MONITOR_KEYS, stdout);
    std::fputs(LUMIGRAB_HELP_TAIL, stdout);
}

// Takes the option at argv[i] and its value, which the command takes:
// -1 when taken, with `i` at its value; else the command's exit status (0
// after a help text or a listing, 2 after a usage error).  A missing value
// of the monitor's options and lumigrab's is named by its form; lumisim's
// machine options say what they need.
int take_option(const Option& o, int argc, char** argv, int& i, Command& c) {
    const std::string a = argv[i];
    if (o.value && i + 1 >= argc) {
        if (!c.machine_options || (o.takers & MONITOR))
            return usage_error(c.program, a + " needs a value: " + a + " " + o.value);
        return usage_error(c.program, o.wanted);
    }
    const std::string v = o.value ? argv[++i] : "";
    std::string why;
    switch (o.take(c, v, why)) {
    case Taken::yes: return -1;
    case Taken::done: return 0;
    case Taken::refused: break;
    }
    return usage_error(c.program, why.empty() ? o.wanted : why);
}

// The letters to change, add or drop to make `b` of `a`, two neighbours
// swapped counting as one: the slips a typist makes.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The names among `names` that `typed` is most likely a slip of (two
// letters wrong, missing or extra at most), as "A" or "A or B", or "".
std::string likely_meant(const std::string& typed, const std::vector<std::string>& names) {
    std::vector<std::string> best;
    size_t best_distance = 3;
    for (const std::string& name : names) {
        size_t d = edit_distance(typed, name);
        if (d > best_distance || d * 3 >= name.size()) continue;
        if (d < best_distance) best.clear();
        if (std::find(best.begin(), best.end(), name) == best.end()) best.push_back(name);
        best_distance = d;
    }
    std::string meant;
    for (const std::string& name : best) meant += (meant.empty() ? "" : " or ") + name;
    return meant;
}

// A word as the shell would need it typed, for a command line shown in a
// hint.
std::string shell_word(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "_-+=./:,%@") == std::string::npos)
        return word;
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_words(char** argv, int from, int to) {
    std::string words;
    for (int k = from; k < to; ++k) words += " " + shell_word(argv[k]);
    return words;
}

// An option lumigrab does not take: a slip of one it takes, or one of
// lumisim's machine options (then the lumisim command line that runs the
// same), else unknown.
int unknown_lumigrab_option(int argc, char** argv, int i) {
    std::string a = argv[i];
    const std::vector<const Option*> machine = options_of(true);
    for (const Option* o : machine) {
        if (o->name != a) continue;
        // The driver's arguments begin after the options, each of which
        // takes its value as lumisim does.
        int k = 1;
        while (k < argc && std::string(argv[k]) != "--" && std::strncmp(argv[k], "--", 2) == 0) {
            bool value = false;
            for (const Option* m : machine)
                if (m->name == std::string(argv[k])) value = m->value != nullptr;
            k += value ? 2 : 1;
        }
        std::string command = "lumisim";
        if (k <= argc) {
            command += shell_words(argv, 1, k) + " --";
            command += shell_words(argv, k < argc && std::string(argv[k]) == "--" ? k + 1 : k, argc);
        } else {
            command += " [machine options] -- [lumigrab arguments]";
        }
        std::fprintf(stderr, "lumigrab: %s is a machine option, which lumisim takes:\n  %s\n", a.c_str(), command.c_str());
        return 2;
    }
    std::vector<std::string> names;
    for (const Option* o : options_of(false)) names.push_back(o->name);
    std::string meant = likely_meant(a, names);
    return usage_error("lumigrab", "unknown option " + a + (meant.empty() ? "" : "; did you mean " + meant + "?"));
}

// lumigrab's own options, from argv[i] on: every argument that begins with
// --, up to the first that does not, where the driver's arguments begin,
// or up to -- alone, after which every argument is the driver's as it is.
// Returns the exit status when the command ends here (its help, its
// version, or a usage error, 2), else -1 with `i` at the driver's first
// argument.
int lumigrab_options(int argc, char** argv, int& i, Command& c) {
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            return -1;
        }
        if (a.rfind("--", 0) != 0) break;
        const Option* option = find_option(a, false);
        if (option == nullptr) return unknown_lumigrab_option(argc, argv, i);
        int status = take_option(*option, argc, argv, i, c);
        if (status >= 0) return status;
    }
    // A lumigrab option among the driver's arguments came too late: the
    // driver would take it, and its value, for a name (lumigrab pic.pcx
    // --display window would save a file named window).
    for (int k = i; k < argc; ++k) {
        std::string a = argv[k];
        if (a.rfind("--", 0) != 0) continue;
        const Option* option = find_option(a, false);
        if (option == nullptr && a != "--") return unknown_lumigrab_option(argc, argv, k);
        int after = option && option->value && k + 1 < argc ? k + 2 : k + 1;
        std::fprintf(stderr,
                     "lumigrab: %s comes after the driver's arguments; lumigrab's options go first:\n"
                     "  lumigrab%s%s%s%s\n"
                     "(-- before the driver's arguments gives them to the driver as they are)\n",
                     a.c_str(), shell_words(argv, 1, i).c_str(), shell_words(argv, k, after).c_str(),
                     shell_words(argv, i, k).c_str(), shell_words(argv, after, argc).c_str());
        return 2;
    }
    // -h, and DOS's /?, alone: what a person asking for help types.  (The
    // DOS program reads /? as an option it ignores and as the file name ?.)
    if (argc - i == 1 && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0)) {
        print_lumigrab_help();
        return 0;
    }
    return -1;
}

// An argument that is no machine option: the driver's arguments with the
// -- before them forgotten (lumisim --keys auto p.pcx), or an option
// lumisim does not take.
int unknown_lumisim_option(int argc, char** argv, int i) {
    std::string a = argv[i];
    const std::vector<const Option*> machine = options_of(true);
    if (a.empty() || a[0] != '-') {
        // The command meant: the machine options among the driver's
        // arguments, with their values, moved before the --.
        std::string options = shell_words(argv, 1, i), driver;
        for (int k = i; k < argc; ++k) {
            const Option* known = nullptr;
            for (const Option* o : machine)
                if (o->name == std::string(argv[k])) known = o;
            if (std::strncmp(argv[k], "--", 2) == 0 && (known == nullptr || (known->value && k + 1 >= argc))) {
                driver.clear();
                break;
            }
            int after = known ? k + (known->value ? 2 : 1) : k + 1;
            (known ? options : driver) += shell_words(argv, k, after);
            k = after - 1;
        }
        std::string command = driver.empty() ? " [machine options] -- [lumigrab arguments]" : options + " --" + driver;
        std::fprintf(stderr, "lumisim: %s is not a machine option: the lumigrab arguments go after --:\n  lumisim%s\n",
                     a.c_str(), command.c_str());
        return 2;
    }
    std::vector<std::string> names;
    for (const Option* o : machine) names.push_back(o->name);
    std::string meant = likely_meant(a, names);
    return usage_error("unknown option " + a + (meant.empty() ? "" : "; did you mean " + meant + "?"));
}

}  // namespace

int frontend_main(int argc, char** argv, bool machine_options) {
    Command command;
    command.config.fast_forward = sim::fast_forward_from_environment();  // --exact may turn it off
    command.program = machine_options ? "lumisim" : "lumigrab";
    command.machine_options = machine_options;
    int i = 1;
    if (!machine_options) {
        int status = lumigrab_options(argc, argv, i, command);
        if (status >= 0) return status;
    }
    if (machine_options) {
        for (; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--") {
                ++i;
                break;
            }
            const Option* option = find_option(a == "-h" ? "--help" : a, true);
            if (option == nullptr) return unknown_lumisim_option(argc, argv, i);
            int status = take_option(*option, argc, argv, i, command);
            if (status >= 0) return status;
        }
    }
    // What the options set, by the names the run uses.
    const char* program = command.program;
    sim::MachineConfig& config = command.config;
    const std::string &report_path = command.report_path, &screenshot_path = command.screenshot_path,
                      &dos_path = command.dos_path, &scene_name = command.scene_name;
    const double scene_start = command.scene_start;
    const bool auto_keys = command.auto_keys, heap_given = command.heap_given;
    const MonitorOptions& monitor_options = command.monitor;
    std::vector<std::string> driver_args;
    for (; i < argc; ++i) driver_args.push_back(argv[i]);
    // The outputs, before anything runs: each must be a file its folder
    // takes, and none may land on the picture, another output or a file
    // the run reads.
    {
        std::vector<NamedFile> outputs, inputs;
        for (const NamedFile& out : {NamedFile{"report", report_path}, NamedFile{"screenshot", screenshot_path}}) {
            if (out.path.empty()) continue;
            std::string problem = output_problem(out.path);
            if (!problem.empty()) return usage_error("cannot write the " + std::string(out.what) + " " + out.path + ": " + problem);
            outputs.push_back(out);
        }
        if (!monitor_options.record.empty()) outputs.push_back({"recording", monitor_options.record});
        if (!scene_name.empty() && scene_name != "testcard" && scene_name != "testcard:moving" &&
            scene_name.rfind("camera:", 0) != 0)
            inputs.push_back({"scene", scene_name});
        if (!dos_path.empty()) inputs.push_back({"DOS program", dos_path});
        std::string clash = files_clash(outputs, inputs, config.directory, driver_args);
        if (!clash.empty()) {
            std::fprintf(stderr, "%s: %s\n", program, clash.c_str());
            return 2;
        }
    }
    // The scene once all options are known (--scene-start may follow it).
    if (!scene_name.empty() && scene_name != "testcard") {
        std::string problem = test_card_problem(scene_name);
        if (!problem.empty()) return usage_error(program, problem);
        std::string error;
        if (!sim::open_scene(scene_name, scene_start, config.scene, error)) return usage_error(program, error);
    } else if (scene_start > 0) {
        return usage_error("--scene-start needs a --scene that moves (a video or testcard:moving)");
    }
    if (heap_given && !dos_path.empty())
        return usage_error("--heap acts on the native driver only: the DOS program keeps its heap in its own segment");
    if (!dos_could_pass(program, driver_args)) return 2;
    // A picture whose folder the drive lacks is only a warning: the driver
    // meets the failure as it must, with its own "Can not create", after
    // the capture.  (A drive that fails on purpose is left to fail.)
    if (!driver_args.empty() && config.drive_fault == sim::DriveFault::none && saves_picture(driver_args)) {
        std::string problem = picture_folder_problem(config, driver_args.back());
        if (!problem.empty())
            std::fprintf(stderr, "%s: warning: %s: %s, so the driver will say \"Can not create\" after the capture\n",
                         program, driver_args.back().c_str(), problem.c_str());
    }

    config.adapter = command.adapter ? sim::adapter_for(command.adapter->family) : adapter_for_args(driver_args);

    if (auto_keys) {
        config.key_source = sim::KeySource::automatic;
    } else if (is_terminal(STDIN_FILENO)) {
        config.key_source = sim::KeySource::terminal;
    } else {
        config.key_source = sim::KeySource::stream;  // read as the program asks, never all at once
    }
    std::unique_ptr<Monitor> monitor;
    std::string display, error;
    if (!open_monitor(monitor_options, auto_keys, monitor, display, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 2;
    }
    if (display != "none" && !auto_keys) config.key_source = sim::KeySource::terminal;  // the person at the monitor
    // The keys' feed: the person at the monitor, else at the terminal, or
    // standard input as a stream.
    sim::TerminalKeys terminal_keys;
    sim::StreamKeys stream_keys(STDIN_FILENO);
    if (config.key_source == sim::KeySource::terminal)
        config.key_feed = monitor ? static_cast<sim::KeyFeed*>(monitor.get()) : &terminal_keys;
    else if (config.key_source == sim::KeySource::stream)
        config.key_feed = &stream_keys;
    // The terminal view owns the terminal; else the console's text goes to
    // standard output as well, the screen cleared at each mode set.
    config.echo_console = display != "terminal";
    config.terminal_screen = display == "none" && is_terminal(STDOUT_FILENO);
    config.watcher = monitor.get();
    if (monitor) monitor->capture_lead(capture_lead(driver_args));
    // Ctrl-C in the terminal, or a kill, ends the run as an interrupted run
    // (status 1), never in the middle of the save's file steps.
    config.catch_signals = true;

    sim::Machine machine(config);
    sim::RunResult result =
        dos_path.empty() ? sim::run_driver(machine, driver_args) : sim::run_dos_program(machine, dos_path, driver_args);
    int status = result.exit_status;
    if (monitor &&
        !monitor->finish(machine, end_note(config, driver_args, result, machine.video().last_graphics_screen().graphics),
                         error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        if (status == 0) status = OUTPUT_FAILED;
    }
    // The terminal view has given the terminal back: what the program
    // printed stays on it, as after leaving a PC emulator.
    if (display == "terminal") sim::write_console_text(result.console.data(), result.console.size());
    if (!result.failure.empty()) {
        std::fprintf(stderr, "%s: the run failed: %s\n", program, result.failure.c_str());
        status = 3;
    }
    if (!report_path.empty() && !write_report(sim::run_report(machine, result), report_path) && status == 0)
        status = OUTPUT_FAILED;
    if (!screenshot_path.empty() && !write_screenshot(machine.video().last_graphics_screen(), screenshot_path) && status == 0)
        status = OUTPUT_FAILED;
    return status;
}
