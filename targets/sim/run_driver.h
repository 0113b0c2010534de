// Running the driver on a simulated PC: the command's own program data is
// reset, as a fresh load of the program would have it, and lumigrab_main
// runs on the machine to its exit.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// Runs the driver with these arguments (without the command name) to its
// exit.  One run per machine.
RunResult run_driver(Machine& machine, const std::vector<std::string>& args);

}  // namespace sim
