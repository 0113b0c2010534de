// What the simulated PC asks of the host program it runs in: the host's
// signals that ask a run to end, and the console's text shown on the
// host's standard output.  The host floor defines these (host/terminal.cpp)
// and the programs link them in, as the platform operations are chosen at
// link time; the machine itself reads no host descriptor and never waits
// on the host.
#pragma once

#include <stddef.h>

namespace sim {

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

// The console's text on standard output: as it is, but on a terminal every
// byte other than printable ASCII, CR, LF, tab and backspace shows as its
// code page 437 character, so that no byte can control the terminal.
void write_console_text(const char* text, size_t length);

// Clears the terminal's screen (a mode set, when the console is shown on
// the terminal).
void terminal_clear();

}  // namespace sim
