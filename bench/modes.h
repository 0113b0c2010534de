// The captures the benchmarks time: every graphics mode /m offers, read
// from the driver's mode table, on the adapter of the family it needs, and
// the calibration.
#pragma once

#include <string>
#include <vector>

#include "common/modes.h"
#include "targets/sim/run_driver.h"

namespace lumibench {

struct Mode {
    std::string name;               // m19, c...
    std::vector<std::string> args;  // the driver's options before the file name
    sim::AdapterFamily adapter;
    bool saved;                     // the driver saves the picture (not the Super VGA modes)
};

// The table's modes in its order, then /c.
inline const std::vector<Mode>& modes() {
    static const std::vector<Mode> list = [] {
        std::vector<Mode> l;
        for (const mode_row& row : mode_table) {
            if (row.capture == capture_routine::none) continue;
            const std::string name = "m" + std::to_string(row.option);
            l.push_back({name, {"/" + name}, sim::adapter_for(row.family), (row.flags & MODE_SAVED) != 0});
        }
        l.push_back({"c", {"/c"}, sim::AdapterFamily::vga, true});
        return l;
    }();
    return list;
}

// The capture named `name` (m19).
inline const Mode& mode(const std::string& name) {
    for (const Mode& m : modes())
        if (m.name == name) return m;
    return modes().front();
}

}  // namespace lumibench
