// What the host programs (and the tests' harness) take from the
// environment for a run.
#pragma once

#include <cstdlib>
#include <cstring>

namespace sim {

// Whether the machine answers in bulk the polls that cannot see a change
// (MachineConfig::fast_forward): yes, unless the environment has
// LUMI_EXACT set to anything but "" or "0".
inline bool fast_forward_from_environment() {
    const char* exact = std::getenv("LUMI_EXACT");
    return exact == nullptr || exact[0] == 0 || std::strcmp(exact, "0") == 0;
}

}  // namespace sim
