// Shared helpers of the tests: a scratch folder, and one driver run on a
// simulated PC.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/environment.h"
#include "host/report.h"
#include "sim/machine.h"

namespace lumitest {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumitest-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A machine whose files go to `dir`, with the given changes to the default.
inline sim::MachineConfig config_in(const ScratchDir& dir) {
    sim::MachineConfig c;
    c.directory = dir.path();
    c.fast_forward = sim::fast_forward_from_environment();
    return c;
}

// The usage text, line for line.
inline const char USAGE_TEXT[] =
    "USAGE:  lumigrab /bn /kn /mn /hn /vn /pn /dn grabname.pcx\n"
    "/bn\tSet brightness to n (0=Dark - 255=Light)\n"
    "/kn\tSet contrast to n (0=Max - 255=Min)\n"
    "/mn\tSet graphic mode to n (4, 6, 13, 14, 16, 18, or 19)\n"
    "/hn\tSet horizontal centering to n (50 - 300)\n"
    "/vn\tSet vertical centering to n (1 - 50)\n"
    "/pn\tSet capture phase to n (0 - 3)\n"
    "/c\tCalibrate brightness and contrast\n"
    "/dn\tSet display style to n (1 - 4)\n"
    "Display styles are the following:\n"
    "1.\tHigh contrast\n"
    "2.\tDithered\n"
    "3.\tSolid grays\n"
    "4.\tFalse color\n"
    "The default values are:\n"
    "Brightness: 128\n"
    "Contrast:  192\n"
    "Graphic mode:  19 (320 x 200 x 256)\n"
    "Horizontal centering:  100\n"
    "Vertical centering:  15\n"
    "Display style:  2 (dithered)\n"
    "Capture phase:  0\n";

// The text of an error report, before its key wait.
inline std::string error_text(const std::string& message) {
    return "\n\nError: " + message + ".\n\nPress any key. ";
}

// The default raw-sample-to-level curve of the card's levels.
inline uint8_t default_level(uint8_t raw) {
    static const uint8_t curve[64] = {63, 63, 63, 63, 63, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53,
                                      52, 50, 49, 48, 47, 46, 44, 43, 42, 41, 40, 38, 37, 36, 35, 34,
                                      32, 31, 30, 29, 28, 27, 26, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                      15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
    return curve[raw];
}

// When the driver closed the card after `lost`: the time of the first 0
// written to the select port from then on (the machine must watch that
// port), or 0 when it never was.
inline sim::picos select_closed_after(const sim::Machine& m, sim::picos lost) {
    for (const sim::Machine::PortWrite& w : m.port_writes()) {
        if (w.value == 0 && w.time >= lost) return w.time;
    }
    return 0;
}

}  // namespace lumitest
