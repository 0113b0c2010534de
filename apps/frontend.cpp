// The host programs' command line, lumisim's and lumigrab's (apps/
// options.h names the rooms that read it), and the run it asks for:
// frontend_main takes the options, checks what the run will read and
// write, configures the machine and its keys, opens the monitor, runs the
// native driver or the DOS program, and then shows what was saved, writes
// the report and the screenshot and gives the exit status.  --version's
// text is here too: the build hands this file the commit and the libraries
// it names, and the package's build checks its version against the
// project's.
#include "apps/frontend.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

#include "apps/monitor.h"
#include "apps/options.h"
#include "apps/output_file.h"
#include "apps/run_checks.h"
#include "common/modes.h"
#include "common/settings.h"
#include "host/environment.h"
#include "host/key_feeds.h"
#include "host/report.h"
#include "host/scene_open.h"
#include "host/terminal.h"
#include "render/columns.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "sim/machine.h"

namespace frontend {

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

namespace {

#ifdef __EMSCRIPTEN__
// In a web page (apps/web) there is no terminal, and the page's canvas is
// the window, where the person at the machine types.
constexpr bool WEB_PAGE = true;
// With this always false, a web page counts as neither terminal input nor terminal output, so
// open_monitor needs WEB_PAGE to let "auto" choose the window there.
bool is_terminal(int) { return false; }
#else
constexpr bool WEB_PAGE = false;
bool is_terminal(int fd) { return isatty(fd) != 0; }
#endif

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

// The exit status of a run whose picture was saved (the driver's 0) but one
// of whose own outputs (the report, the screenshot, the recording) could
// not be written.  2 stays for bad input, refused before any run.
constexpr int OUTPUT_FAILED = 4;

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

}  // namespace
}  // namespace frontend

using namespace frontend;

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
