// The host's terminal as the simulated PC's keyboard and monitor: key
// presses read raw, and the screen cleared on a mode set.
#pragma once

namespace sim {

// Puts standard input, when it is a terminal, in raw mode (no line editing,
// no echo) until restore_terminal().  The terminal is restored at exit too,
// and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, so that an interrupted or
// killed run leaves it as it found it.
void terminal_raw_mode();
void restore_terminal();

// The next byte the terminal has, when one is waiting (or, with `wait`,
// when one comes); false when there is none.
bool terminal_key(unsigned char& key, bool wait);

// Clears the terminal's screen.
void terminal_clear();

}  // namespace sim
