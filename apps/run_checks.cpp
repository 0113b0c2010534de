// The checks before a run (apps/run_checks.h): the host's files as the
// simulated DOS sees them, and the driver's arguments as DOS passes them.
#include "apps/run_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/output_file.h"
#include "common/modes.h"
#include "host/dos_command_line.h"
#include "sim/machine.h"

namespace frontend {
namespace {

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

bool is_dos_device(const std::string& name) {
    std::string base = upper(name.substr(0, name.find('.')));
    for (const char* device : {"NUL", "CON", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"})
        if (base == device) return true;
    return false;
}

}  // namespace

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

// Where the driver's picture, the DOS file name `dos_path`, lands in the
// drive folder `drive`: each folder of the path found as DOS finds it (in
// any case, and as DOS cuts the name), and the file's name as the driver
// gives it.  Unknown when the path leads nowhere DOS could save or names a
// device.  `host_folder`, when given, is set to the host path of the
// picture's folder.
Place picture_place(const std::string& drive, const std::string& dos_path, std::string* host_folder) {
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

}  // namespace frontend
