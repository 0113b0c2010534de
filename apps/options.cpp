// The option table of lumisim and lumigrab, a row an option (its name, the
// form of its value, the error for a value missing or refused, the setter
// that parses it, its help lines, which command takes it), the parsers of
// the values, the names --adapter takes and --modes's listing; and the
// taking of one option off the command line, with the usage error when
// its value is missing or refused.
#include "apps/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "common/modes.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "sim/machine.h"

namespace frontend {

// A usage error: the message, and where the options are listed; status 2.
int usage_error(const char* program, const std::string& message) {
    // Goes to standard error, so a listing or help text on standard output stays free of it. The
    // program name appears twice, before the message and in the hint at its --help.
    std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", program, message.c_str(), program);
    // Returned rather than passed to exit(), so that callers can write `return usage_error(...)`
    // and hand 2 on as their own status.
    return 2;
}

int usage_error(const std::string& message) { return usage_error("lumisim", message); }

namespace {

// The upper bound in parse_seconds(), and so for --scene-start, --time-limit and --pause-at. Their
// usage errors spell out 1000000, and parse_amount() has its own 1e6, so a change here has to be
// carried to those places too.
constexpr double MAX_TIME_LIMIT_S = 1e6;

// An I/O port as 0x220, 220h or 544.  Digits with a leading zero (0220)
// would be octal to strtol and are refused, as is anything malformed.
bool parse_port(const std::string& text, long& port, std::string& error) {
    // Only bare hex digits pass, so a sign, a blank or a second 0x, which strtol would accept by
    // itself, is refused. At most eight digits are taken.
    auto hex_digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 8 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    };
    // Each form below leaves its digits here and sets the base. Text that fits no form, or has a
    // wrong digit, leaves this empty, and one check after the branches refuses it.
    std::string digits;
    int base = 10;
    // The 0x form is tried before the h form, so 0x22h is read as the digits 22h after a 0x and
    // refused for its h. A bare 0x is too short for this branch and fits neither of the others.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
        base = 16;
        if (!hex_digits(digits)) digits.clear();
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        digits = text.substr(0, text.size() - 1);
        base = 16;
        if (!hex_digits(digits)) digits.clear();
    } else if (!text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789") == std::string::npos) {
        // A single 0 is let through as port 0. For 0220 the message offers 0x220, 220h and 220;
        // for 000, where no digit but zeros is found, the last 0 is kept so that the suggestions
        // are not empty.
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
    // The digits were checked above, so no end pointer is needed. Should eight hex digits exceed a
    // long, strtol gives the largest long, which the range check below refuses as well.
    port = std::strtol(digits.c_str(), nullptr, base);
    // The registers take the port and the two after it: 3FDh, 3FEh and 3FFh still fit, while 3FEh
    // would reach 400h.
    if (port > 0x3FD) {
        error = "--board: not an I/O port: " + text + " (the card's three registers must fit below 400h)";
        return false;
    }
    return true;
}

// The ports the driver probes for the card, in its order.
bool driver_probes(long port) {
    // The preferred ports are matched one by one, the ranges by their step. Both come from the
    // driver's own tables, so this answer follows the driver when its tables change; the ranges
    // written out in the warning of --board do not.
    for (uint16_t p : PREFERRED_PORTS)
        if (port == p) return true;
    // Both ends of a range belong to it, and the step is counted from its start. In the range
    // 100h-1ECh with steps of 4h, 104h is probed and 102h is not.
    for (const auto& range : PROBED_RANGES)
        if (port >= range[0] && port <= range[1] && (port - range[0]) % PROBE_STEP == 0) return true;
    return false;
}

// A whole number of at least 0. `value` may be overwritten even when the answer is false, so the
// setters parse into a local and store it only after a yes.
bool parse_count(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8 and 10 is ten.
    value = std::strtoll(text.c_str(), &end, 0);
    // `end` must have reached the end of the text, so 12x is refused at the x. The empty text was
    // turned away first, because it too would end at once and count as 0.
    return errno == 0 && *end == 0 && value >= 0;
}

// A level of the raw sample scale: a number from 0 to 63.
bool parse_level(const std::string& text, double& level) {
    if (text.empty()) return false;
    char* end = nullptr;
    level = std::strtod(text.c_str(), &end);
    // Written so that a NaN fails: strtod accepts the word nan, but both comparisons are false for
    // it. Infinity fails the upper bound.
    return *end == 0 && level >= 0 && level <= 63;
}

bool parse_seed(const std::string& text, unsigned long long& seed) {
    // The digits-only test comes first because strtoull accepts a minus sign and would turn -1
    // into 2^64-1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // With only digits left, overflow is the one failure to find: 18446744073709551616, one past
    // the largest seed, sets errno to ERANGE. Base 10 is fixed, so 010 is ten here, unlike in
    // parse_count().
    errno = 0;
    seed = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// The adapters themselves (AdapterName, in apps/options.h, says who reads
// them).
constexpr AdapterName ADAPTERS[] = {
    {"vga", adapter_family::vga},
    {"et3000", adapter_family::tseng},
    {"paradise", adapter_family::paradise},
    {"ati", adapter_family::ati},
};

const char* adapter_name(adapter_family family) {
    for (const AdapterName& a : ADAPTERS)
        if (a.family == family) return a.name;
    // A family without a row in ADAPTERS is shown as vga, so a new family needs its row there for
    // --modes to name it.
    return "vga";
}

// The names --adapter takes, "auto, vga, et3000, paradise or ati", with
// `last` between the last two.
std::string adapter_names(const char* last) {
    // The rows of OPTIONS call this while they are being built at program start; ADAPTERS is
    // constexpr and so already filled by then. The word auto must stay first: the help line of
    // --adapter cuts its four letters off with substr(4) and puts its own text for auto in their
    // place.
    std::string names = "auto";
    for (size_t k = 0; k < std::size(ADAPTERS); ++k)
        names += (k + 1 < std::size(ADAPTERS) ? ", " : last) + std::string(ADAPTERS[k].name);
    return names;
}

void list_modes() {
    std::printf("# mode bios adapter width height bits planes line_bytes saved listed grays styles\n");
    for (const mode_row& row : mode_table) {
        // Rows without a capture routine stay out of the listing.
        if (row.capture == capture_routine::none) continue;
        const screen_geometry& g = row.geometry;
        // The values must keep the order of the heading printed above. Each flag is compared with
        // 0 so that it prints as 0 or 1 and not as its bit's value.
        std::printf("%d %02Xh %s %u %u %u %u %u %d %d %d ", row.option, row.bios_mode, adapter_name(row.family),
                    g.width, g.height, g.bits_per_pixel, g.planes, g.bytes_per_line, (row.flags & MODE_SAVED) != 0,
                    (row.flags & MODE_LISTED) != 0, (row.flags & MODE_GRAYS) != 0);
        // One column made of four numbers without spaces, what drawn_style() answers for styles 1
        // to 4: answers of 1, 2, 2 and 4 would print as 1224.
        for (uint8_t style = 1; style <= 4; ++style) std::printf("%u", drawn_style(row, style));
        std::printf("\n");
    }
}

// A number of seconds from 0 (or more than 0) to 1000000, as the time
// options take it.
bool parse_seconds(const std::string& text, double& seconds, bool zero) {
    // Stays null for an empty text, which is then refused without strtod being called. `zero` says
    // whether 0 itself is allowed: --scene-start and --pause-at take it, --time-limit does not. A
    // NaN fails the comparisons and is refused.
    char* end = nullptr;
    if (!text.empty()) seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0 && (zero ? seconds >= 0 : seconds > 0) &&
           seconds <= MAX_TIME_LIMIT_S;
}

// A factor or a number of seconds for the monitor: a number from 0 (or
// more than 0) to 1000000.
bool parse_amount(const std::string& text, bool zero) {
    // Only checks; the number is not handed back. --speed and --hold keep the text as given, since
    // a word may stand in its place.
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && (zero ? n >= 0 : n > 0) && n <= 1e6;
}

// For setters whose answer is a plain yes or no. A refusal made this way without filling `why` is
// reported with the row's `wanted`.
Taken taken(bool ok) { return ok ? Taken::yes : Taken::refused; }

// lumisim's machine options in the order its --help lists them, then the
// monitor's; lumigrab lists the monitor's first, then its own.
const Option OPTIONS[] = {
    {"--scene", "FILE|testcard|testcard:moving|camera:DEVICE", MACHINE | LUMIGRAB,
     "--scene needs a file name, testcard, testcard:moving or camera:DEVICE",
     [](Command& c, const std::string& v, std::string&) {
         // This setter and those of the other rows are lambdas without captures, because
         // Option::take is a plain function pointer. What they learn goes out through the Command,
         // or through `why` for a reason of their own.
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
         // Emptying the optional port is how a machine without a card is written, and it also
         // undoes a port given earlier on the line.
         if (v == "none") {
             c.config.board_port.reset();
             return Taken::yes;
         }
         long port = 0;
         if (!parse_port(v, port, why)) return Taken::refused;
         // Only a warning: the port is still taken and the run goes on with a card the driver will
         // not find by its probing.
         if (!driver_probes(port))
             std::fprintf(stderr,
                          "lumisim: warning: the driver looks for the card only at 220h, 230h, 240h, 100h-1ECh "
                          "and 200h-3ACh in steps of 4h; it will not find it at %lXh\n",
                          port);
         // parse_port() has kept the port between 0 and 3FDh, so the cast loses nothing.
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
         // Tested before the lookup, so list is not searched for as a profile. Taken::done makes
         // take_option() return 0 after the listing.
         if (v == "list") {
             for (const sim::CpuProfile& p : sim::cpu_profiles())
                 std::printf("%-12s %s\n", p.name.c_str(), p.description.c_str());
             return Taken::done;
         }
         const sim::CpuProfile* p = sim::find_cpu_profile(v);
         if (!p) {
             // The profile names are gathered from the same list that --cpu list prints, so the
             // refusal names a new profile without a change here.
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
         // Null stands for auto, so --adapter auto after --adapter vga returns to the automatic
         // choice. Null also marks a name not found in the loop below, which is why auto has to
         // return before it.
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
         // The word was checked just above, so what is neither pal nor 240p is ntsc here. A
         // further standard needs adding in both places, or it would be taken as ntsc.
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
         // Parsed straight into the configuration, unlike the counts: a refused number may be left
         // there, but take_option() then answers with the usage error's status.
         return taken(parse_level(v, c.config.signal.impairments.noise));
     },
     "white noise of this standard deviation on every sample, in\n"
     "the card's raw levels (0-63 scale; 0 none, the default)",
     nullptr},
    {"--jitter", "NS", MACHINE, "--jitter needs a number of nanoseconds up to 10000",
     [](Command& c, const std::string& v, std::string&) {
         long long n = 0;
         // The bound is tested while the number is still a long long. After the cast to 32 bits,
         // 4294967296 would have become 0 and passed.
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
         // Tells a limit that was asked for from the default, which the number cannot do: --heap
         // 49152 gives the same value as leaving the option out.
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
         // is_directory() follows symbolic links, so a link to a folder is accepted; a missing
         // path or a regular file is refused with the row's `wanted`.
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
         // Read only to check the program: the image is dropped when the setter returns and
         // dos_path is what remains. A file that cannot be used is thus refused while the options
         // are read, in the words read_dos_program() puts in `why`.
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
         // At 10^12 picoseconds a second, 0.5 becomes 5 * 10^11, and the largest limit, 1000000
         // seconds, becomes 10^18, still below 2^63 (about 9.2 * 10^18).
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
         // The word and a number set different fields, and neither clears the other: with
         // --pause-at 5 --pause-at capture-end both are set.
         if (v == "capture-end") {
             c.monitor.pause_at_capture_end = true;
             return Taken::yes;
         }
         // 0 is a valid moment to pause at, so MonitorOptions uses -1 for no pause. Numbers below
         // 0 are refused, so a given time cannot be mistaken for that.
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
         // One row serves both commands; the Command tells which of the two is being parsed, and
         // so which text to print.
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
         // The text is stored once it is known to be a word or a factor above 0. An empty value
         // fails parse_amount(), so an empty `speed` in MonitorOptions means that the option was
         // not given.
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
         // Unlike the factor of --speed, 0 seconds is accepted here. An empty value is refused, so
         // an empty `hold` still means that nothing was given.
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

}  // namespace

sim::AdapterFamily adapter_for_args(const std::vector<std::string>& args) {
    // The family of the mode the command line asks for: the last /m option
    // of the option scan that names a mode of the table.
    sim::AdapterFamily family = sim::AdapterFamily::vga;
    // The scan ends at the first argument that is empty or does not begin with a slash. For /m5
    // /M9 name /m3 it looks at 5 and 9 and not at 3; 9 wins if it is in the table, else 5 stands.
    for (size_t i = 0; i < args.size() && !args[i].empty() && args[i][0] == '/'; ++i) {
        if (args[i].size() < 2 || (args[i][1] != 'm' && args[i][1] != 'M')) continue;
        int mode = std::atoi(args[i].c_str() + 2);
        // The range is tested before the cast to 16 bits, where 65541 would wrap round to 5 and
        // find the wrong mode. Text without a number gives 0 from atoi and is passed over.
        const mode_row* row = mode > 0 && mode <= 0x7FFF ? find_mode((int16_t)mode) : nullptr;
        if (row != nullptr) family = sim::adapter_for(row->family);
    }
    return family;
}

// The options a command takes, in the order its --help lists them:
// lumisim's machine options then the monitor's; lumigrab's the monitor's
// then its own.
std::vector<const Option*> options_of(bool machine_options) {
    // The pointers lead into the static OPTIONS table, so they stay valid after the list itself is
    // gone.
    std::vector<const Option*> list;
    // One pass over the table for each group, which puts the groups in order and keeps the table's
    // order within them. A row carrying both bits of a pair would be listed twice; no row combines
    // MONITOR with another bit.
    for (uint8_t takers : {machine_options ? MACHINE : MONITOR, machine_options ? MONITOR : LUMIGRAB})
        for (const Option& o : OPTIONS)
            if (o.takers & takers) list.push_back(&o);
    return list;
}

// The option `name` of a command, or null.
const Option* find_option(const std::string& name, bool machine_options) {
    // The whole name must match, capitals included. Only the command's own options are searched,
    // so --board is found for lumisim and gives null for lumigrab.
    for (const Option* o : options_of(machine_options))
        if (name == o->name) return o;
    return nullptr;
}

// Takes the option at argv[i] and its value, which the command takes:
// -1 when taken, with `i` at its value; else the command's exit status (0
// after a help text or a listing, 2 after a usage error).  A missing value
// of the monitor's options and lumigrab's is named by its form; lumisim's
// machine options say what they need.
int take_option(const Option& o, int argc, char** argv, int& i, Command& c) {
    // Kept as a copy because `i` moves on to the value below, while the messages still need the
    // option's name.
    const std::string a = argv[i];
    if (o.value && i + 1 >= argc) {
        // Builds, for example, "--speed needs a value: --speed realtime|max|N". Rows that lumisim
        // takes as machine options use their own `wanted` sentence instead.
        if (!c.machine_options || (o.takers & MONITOR))
            return usage_error(c.program, a + " needs a value: " + a + " " + o.value);
        return usage_error(c.program, o.wanted);
    }
    // The next argument is the value whatever it looks like: in --report --exact the file name is
    // --exact. `i` is left on the value, so the caller's next step goes to the argument after it.
    const std::string v = o.value ? argv[++i] : "";
    std::string why;
    // A setter's listing or help has been printed by the time it answers done, so only the status
    // is left to return. -1 means carry on, as it can be neither status 0 nor 2.
    switch (o.take(c, v, why)) {
    case Taken::yes: return -1;
    case Taken::done: return 0;
    case Taken::refused: break;
    }
    // A setter's own reason goes before the row's general one: --cpu with an unknown name lists
    // the profiles through `why`, while --jitter 20000 leaves it empty and gets `wanted`.
    return usage_error(c.program, why.empty() ? o.wanted : why);
}

}  // namespace frontend
