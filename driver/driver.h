// The lumigrab command: its entry, the run's ending paths, and the two
// services that only the command uses (the key wait and the error report).
// The settings, the error codes and the mode table are the floor below,
// in common/.
#pragma once

#include <stdint.h>

#include "common/modes.h"
#include "common/services.h"
#include "common/settings.h"

void report_error(int16_t code);
uint8_t wait_key();

// Program entry: the command name, then the arguments.  Every path ends in
// program_exit.
[[noreturn]] void lumigrab_main(int argc, char** argv);

// Ends a run that the user interrupted (Ctrl-C, Ctrl-Break) between two
// platform operations: the card released, interrupts on, a save part way
// undone, text mode 3; the platform then exits with status 1.
void abandon_run();

// Puts every program-wide value of the core back to its start value, as a
// fresh load of the program would (used when one process runs the driver
// several times).
void reset_program_data();
