// The command tail DOS hands a program: its arguments as one line of at
// most 126 characters at PSP:81h, each argument preceded by a blank and
// the line ended by CR (the simulated DOS builds it from the host's
// argument list).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace sim {

// The longest command tail DOS passes (PSP:81h up to the CR at PSP:FFh).
constexpr size_t DOS_TAIL_LIMIT = 126;

// The command tail DOS builds for `args`: each argument preceded by a blank.
std::string dos_command_tail(const std::vector<std::string>& args);

}  // namespace sim
