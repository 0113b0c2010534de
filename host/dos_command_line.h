// The command lines DOS can pass to a program.  DOS hands a program its
// arguments as one command tail of at most 126 characters (each argument
// preceded by a blank, ended by CR), which the program cuts at blanks and
// tabs.  The host front ends take their arguments from the host's command
// line instead, so they refuse any argument list that would not reach the
// DOS program as the same list: a native run and a DOS run of one command
// line always see the same arguments, and the driver's 16-bit lengths hold.
#pragma once

#include <string>
#include <vector>

#include "sim/dos_command_tail.h"

namespace sim {

// Empty when DOS could pass `args` to a program unchanged; otherwise why it
// could not: the tail is too long, or an argument is empty or holds a blank,
// a tab or a CR (the program would see other arguments than these).
std::string dos_command_line_problem(const std::vector<std::string>& args);

}  // namespace sim
