// The captures the benchmarks time: every graphics mode with the adapter
// it needs, and the calibration.
#pragma once

#include <string>
#include <vector>

#include "sim/video.h"

namespace lumibench {

struct Mode {
    std::string name;               // m19, c...
    std::vector<std::string> args;  // the driver's options before the file name
    sim::AdapterFamily adapter;
};

// Mode 19 is the seventh.
inline const std::vector<Mode>& modes() {
    static const std::vector<Mode> list = {
        {"m4", {"/m4"}, sim::AdapterFamily::vga},         {"m6", {"/m6"}, sim::AdapterFamily::vga},
        {"m13", {"/m13"}, sim::AdapterFamily::vga},       {"m14", {"/m14"}, sim::AdapterFamily::vga},
        {"m16", {"/m16"}, sim::AdapterFamily::vga},       {"m18", {"/m18"}, sim::AdapterFamily::vga},
        {"m19", {"/m19"}, sim::AdapterFamily::vga},       {"m46", {"/m46"}, sim::AdapterFamily::et3000},
        {"m94", {"/m94"}, sim::AdapterFamily::paradise},  {"m95", {"/m95"}, sim::AdapterFamily::paradise},
        {"m98", {"/m98"}, sim::AdapterFamily::ati},       {"c", {"/c"}, sim::AdapterFamily::vga},
    };
    return list;
}

}  // namespace lumibench
