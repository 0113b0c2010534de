// The simulated PC reading the host's terminal.
#include <termios.h>
