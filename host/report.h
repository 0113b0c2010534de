// The run's report: the facts of a finished run as JSON (lumisim
// --report), from the machine's bus analysers and the card's records.
#pragma once

#include <string>

#include "sim/machine.h"

namespace sim {

// JSON facts of a finished run.
std::string run_report(Machine& machine, const RunResult& result);

}  // namespace sim
