// The host's terminal as the simulated PC's keyboard and monitor: key
// presses read raw, the alternate screen, the screen cleared on a mode
// set, the console's text on standard output, and the signals that ask a
// run to end (the last three are what the machine asks of the host:
// sim/host.h).
#pragma once

#include <stddef.h>

#include "sim/host.h"

namespace sim {

// Puts standard input, when it is a terminal, in raw mode (no line editing,
// no echo) until restore_terminal().  With `signals` false the keys that
// would raise a signal or stop the output (Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S)
// arrive as bytes like any other.  The terminal is restored at exit too,
// and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, so that an interrupted or
// killed run leaves it as it found it.
void terminal_raw_mode(bool signals = true);
void restore_terminal();

// Switches standard output to the terminal's alternate screen with the
// cursor hidden, until leave_alternate_screen(): the terminal's own screen
// (and its scrollback) comes back as it was.  Left at exit and on the
// signals above too.
void enter_alternate_screen();
void leave_alternate_screen();

// The bytes standard input (the terminal, as a rule) has, at most `size`,
// waiting up to `wait_ms` for the first (0: only a look): how many were
// read, 0 when none came.  Once the input has ended (or failed) `ended`
// is set and nothing is read any more.  Standard input is read here alone.
size_t terminal_read(unsigned char* bytes, size_t size, int wait_ms, bool& ended);

// The next byte the terminal has, when one is waiting (or, with `wait`,
// when one comes); false when there is none.
bool terminal_key(unsigned char& key, bool wait);

// Waits until `fd` has input (or its end, or an error): true; false at
// once when a caught signal asks the run to end, also one that comes
// meanwhile.
bool wait_for_input(int fd);

}  // namespace sim
