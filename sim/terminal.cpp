#include "sim/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace sim {

namespace {

struct termios saved_termios;
bool termios_saved = false;

// A run interrupted from the keyboard or killed leaves the terminal as it
// found it.
void restore_terminal_and_die(int signal_number) {
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void terminal_raw_mode() {
    if (!isatty(STDIN_FILENO) || termios_saved) return;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    termios_saved = true;
    std::atexit(restore_terminal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_terminal_and_die);
    struct termios raw = saved_termios;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = false;
    }
}

bool terminal_key(unsigned char& key, bool wait) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, wait ? -1 : 0) > 0 && ::read(STDIN_FILENO, &key, 1) == 1;
}

void terminal_clear() {
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
}

}  // namespace sim
