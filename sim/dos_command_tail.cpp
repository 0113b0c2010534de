// The command tail the simulated DOS builds for a program.
#include "sim/dos_command_tail.h"

namespace sim {

std::string dos_command_tail(const std::vector<std::string>& args) {
    std::string tail;
    for (const std::string& a : args) {
        tail += ' ';
        tail += a;
    }
    return tail;
}

}  // namespace sim
