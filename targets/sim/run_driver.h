// Running the driver on a simulated PC: the command's own program data is
// reset, as a fresh load of the program would have it, and lumigrab_main
// runs on the machine to its exit; and the simulated display adapter that
// a mode of the driver's table needs.
#pragma once

#include <string>
#include <vector>

#include "common/modes.h"
#include "sim/machine.h"

namespace sim {

// Runs the driver with these arguments (without the command name) to its
// exit.  One run per machine.
RunResult run_driver(Machine& machine, const std::vector<std::string>& args);

// The simulated adapter of the family the mode table names for a mode: the
// one adapter `--adapter auto`, the tests and the benchmarks give a mode.
inline AdapterFamily adapter_for(adapter_family family) {
    switch (family) {
    case adapter_family::tseng: return AdapterFamily::et3000;
    case adapter_family::paradise: return AdapterFamily::paradise;
    case adapter_family::ati: return AdapterFamily::ati;
    case adapter_family::vga: break;
    }
    return AdapterFamily::vga;
}

// The adapter of the mode /m `option` selects; the VGA for a mode /m
// refuses.
inline AdapterFamily adapter_for_mode(int option) {
    const mode_row* row = option > 0 && option <= 0x7FFF ? find_mode((int16_t)option) : nullptr;
    return row != nullptr ? adapter_for(row->family) : AdapterFamily::vga;
}

}  // namespace sim
