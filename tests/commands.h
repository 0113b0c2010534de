// Running the built commands from a test: their paths, and a shell command
// line's exit status and output.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace lumitest {

inline const std::string LUMISIM = std::string(LUMI_BIN_DIR) + "/lumisim";
inline const std::string LUMIGRAB = std::string(LUMI_BIN_DIR) + "/lumigrab";

struct Output {
    int status;  // the exit status; -1 when the command did not exit
    std::string text;
};

// Runs `command` with /bin/sh; the text is its standard output, and its
// standard error too with `with_errors`.
inline Output run(const std::string& command, bool with_errors = true) {
    Output o{-1, ""};
    FILE* p = popen((with_errors ? command + " 2>&1" : command).c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    int rc = pclose(p);
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return o;
}

inline bool have_tool(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

}  // namespace lumitest
