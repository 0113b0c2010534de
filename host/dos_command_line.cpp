// The host programs' check of their command lines against what DOS passes.
#include "host/dos_command_line.h"

namespace sim {

std::string dos_command_line_problem(const std::vector<std::string>& args) {
    size_t length = 0;
    // Each argument costs its own length plus one for the blank before it, so {"a", "bc"} takes 2
    // + 3 = 5.
    for (const std::string& a : args) length += 1 + a.size();
    if (length > DOS_TAIL_LIMIT)
        return "the command line is longer than DOS can pass: its arguments take " + std::to_string(length) +
               " characters with a blank before each, at most " + std::to_string(DOS_TAIL_LIMIT);
    // The first bad argument is the one reported, numbered from 1; an empty list passes.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string which = "argument " + std::to_string(i + 1);
        if (a.empty()) return which + " is empty, which DOS cannot pass (it splits its command line at blanks)";
        if (a.find_first_of(" \t") != std::string::npos)
            return which + " holds a blank or a tab, where DOS would split it into two arguments";
        // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the
        // string would end before it.
        if (a.find_first_of(std::string("\r\0", 2)) != std::string::npos)
            return which + " holds a carriage return or a NUL, which ends a DOS command line";
    }
    return "";
}

}  // namespace sim
