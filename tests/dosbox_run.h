// DOS programs of build/dos run in DOSBox (Debian's, headless) for the
// tests: each run gets a fresh folder as drive C: with the programs asked
// for, a generated dosbox.conf whose autoexec runs the commands and then
// leaves a marker file, and the files the commands left are read back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef LUMI_DOS_DIR
#define LUMI_DOS_DIR LUMI_BIN_DIR "/../dos"
#endif

namespace lumidosbox {

namespace fs = std::filesystem;

// The program's path on PATH, or "".
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct DosBoxOptions {
    std::vector<std::string> programs;  // names in build/dos, copied to C:
    std::string machine = "vgaonly";
    std::string cycles = "fixed 20000";
    int timeout_seconds = 30;
};

class DosBoxRun {
public:
    DosBoxRun(const std::string& dosbox, const std::vector<std::string>& commands, const DosBoxOptions& options) {
        dir_ = make_folder();
        if (dir_.empty()) return;  // never finished()
        for (const std::string& program : options.programs) {
            fs::copy_file(fs::path(LUMI_DOS_DIR) / program, dir_ / program);
        }
        std::ofstream conf(dir_ / "dosbox.conf");
        conf << "[sdl]\nfullscreen=false\noutput=surface\n"
             << "[dosbox]\nmachine=" << options.machine << "\nmemsize=4\n"
             << "[cpu]\ncore=normal\ncputype=386\ncycles=" << options.cycles << "\n"
             << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
             << "[autoexec]\nmount c \"" << dir_.string() << "\"\nc:\n";
        for (const std::string& command : commands) conf << command << "\n";
        conf << "ECHO done > DONE.TXT\nexit\n";
        conf.close();
        // DOSBox keeps its own configuration under HOME: the run's folder
        // is its home, so that nothing of it outlives the run.
        std::string line = "cd '" + dir_.string() + "' && HOME='" + dir_.string() +
                           "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
                           std::to_string(options.timeout_seconds) + " " + dosbox +
                           " -conf dosbox.conf > dosbox.log 2>&1";
        int status = std::system(line.c_str());
        timed_out_ = WIFEXITED(status) && WEXITSTATUS(status) == 124;
    }
    ~DosBoxRun() {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    DosBoxRun(const DosBoxRun&) = delete;
    DosBoxRun& operator=(const DosBoxRun&) = delete;

    // True when every command ran to its end.
    bool finished() const { return !timed_out_ && exists("DONE.TXT"); }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    std::string file(const std::string& name) const { return file_text(dir_ / name); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        return out;
    }

    // The "name=value" lines of a file.
    std::map<std::string, std::string> values(const std::string& name) const {
        std::map<std::string, std::string> out;
        std::stringstream lines(file(name));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

private:
    // A fresh folder in the temporary folder the environment names
    // (TMPDIR), so that a test run given its own temporary folder keeps
    // DOSBox's drives inside it too.
    static fs::path make_folder() {
        std::string pattern = (fs::temp_directory_path() / "lumidos-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        return made ? fs::path(made) : fs::path();
    }

    fs::path dir_;
    bool timed_out_ = false;
};

}  // namespace lumidosbox
