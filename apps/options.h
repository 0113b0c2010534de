// The options of lumisim and lumigrab: what a command line has set (the
// Command), the table of options, a row each, that both parsers, both
// --help texts and the hints read, and the few calls between the rooms of
// the command line:
//   apps/options.cpp       the option table, its value parsers and the
//                          adapter names;
//   apps/help.cpp          the --help texts and their printing;
//   apps/option_hints.cpp  lumigrab's options off the command line, the
//                          did-you-mean hints, an option given to the
//                          wrong command or too late;
//   apps/run_checks.cpp    the checks before a run (apps/run_checks.h);
//   apps/frontend.cpp      frontend_main: the run itself, and --version.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "common/modes.h"
#include "sim/machine.h"

namespace frontend {

// The monitor's options, as given.
struct MonitorOptions {
    std::string display = "auto", speed, record, hold;
    double pause_at = -1;
    bool pause_at_capture_end = false;
};

// The display adapters --adapter names, in the order its help lists them:
// parsing, the help line, the refusals and --modes's listing all read
// this table.
struct AdapterName {
    const char* name;
    adapter_family family;
};

// What the options have set so far.
struct Command {
    const char* program;   // lumisim or lumigrab
    bool machine_options;  // lumisim, which takes the machine options
    sim::MachineConfig config;
    std::string report_path, screenshot_path, dos_path, scene_name;
    const AdapterName* adapter = nullptr;  // null: auto, the family the chosen mode needs
    double scene_start = 0;
    bool auto_keys = false, heap_given = false;
    MonitorOptions monitor;
};

// Which command takes an option, and where its --help lists it.
enum : uint8_t {
    MACHINE = 1,   // a machine option of lumisim
    MONITOR = 2,   // the monitor's: lumisim's and lumigrab's, in a list of their own
    LUMIGRAB = 4,  // one of lumigrab's own
};

// What an option's setter made of its value: taken; refused (the usage
// error is the option's `wanted`, or the setter's own words when it says
// why); or the command ends here with status 0 (a help text, a listing).
enum class Taken : uint8_t { yes, refused, done };

// One option of lumisim or lumigrab: the parser and both --help texts read
// this row.  `take` parses the value ("" for an option that takes none) and
// sets what it says.
struct Option {
    const char* name;
    const char* value;  // the form of its value; nullptr when it takes none
    uint8_t takers;     // MACHINE, MONITOR, LUMIGRAB
    std::string wanted;  // the usage error for a value missing or refused
    Taken (*take)(Command& c, const std::string& value, std::string& why);
    std::string help;           // its lines in --help, '\n' between them
    const char* lumigrab_help;  // lumigrab's lines when they differ; nullptr when the same
};

// The options a command takes, in the order its --help lists them:
// lumisim's machine options then the monitor's; lumigrab's the monitor's
// then its own.
std::vector<const Option*> options_of(bool machine_options);

// The option `name` of a command, or null.
const Option* find_option(const std::string& name, bool machine_options);

// Takes the option at argv[i] and its value, which the command takes:
// -1 when taken, with `i` at its value; else the command's exit status (0
// after a help text or a listing, 2 after a usage error).
int take_option(const Option& o, int argc, char** argv, int& i, Command& c);

// A usage error: the message, and where the options are listed; status 2.
int usage_error(const char* program, const std::string& message);
int usage_error(const std::string& message);

// The family of the mode the driver's arguments ask for.
sim::AdapterFamily adapter_for_args(const std::vector<std::string>& args);

void print_lumisim_help();
void print_lumigrab_help();
void print_version(const char* program);

// lumigrab's own options, from argv[i] on: the exit status when the
// command ends there, else -1 with `i` at the driver's first argument.
int lumigrab_options(int argc, char** argv, int& i, Command& c);

// An argument lumisim takes for no machine option: the hint, status 2.
int unknown_lumisim_option(int argc, char** argv, int i);

}  // namespace frontend
