// The host's terminal as the simulated PC's keyboard and monitor: key
// presses read raw, and the screen cleared on a mode set.
#pragma once

#include <stddef.h>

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

// The next byte the terminal has, when one is waiting (or, with `wait`,
// when one comes); false when there is none.
bool terminal_key(unsigned char& key, bool wait);

// Clears the terminal's screen.
void terminal_clear();

// The console's text on standard output: as it is, but on a terminal every
// byte other than printable ASCII, CR, LF, tab and backspace shows as its
// code page 437 character, so that no byte can control the terminal.
void write_console_text(const char* text, size_t length);

// From catch_interrupt_signals() to release_interrupt_signals() (a run's
// span), SIGINT, SIGTERM, SIGHUP and SIGQUIT do nothing but ask the run to
// end: interrupt_signal_caught() is the last one that came, else 0.  A
// caught signal cuts no step of the program short; the run ends as an
// interrupted run at a point of its own choosing.
void catch_interrupt_signals();
void release_interrupt_signals();
int interrupt_signal_caught();
// The same, and the signal is taken: the next call says 0 until another comes.
int take_interrupt_signal();
// Waits until `fd` has input (or its end, or an error): true; false at
// once when a caught signal asks the run to end, also one that comes
// meanwhile.
bool wait_for_input(int fd);

}  // namespace sim
