/*
 * Puts the terminal into raw input or onto the alternate screen and undoes both on request, at
 * exit or on four signals. One flag per change records that it is in force; the undo functions do
 * nothing while theirs is clear, so explicit calls and the exit and signal hooks can overlap.
 */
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
volatile sig_atomic_t termios_saved = 0;
volatile sig_atomic_t alternate_screen = 0;

// Back to the terminal's own screen with its cursor showing.  Only write():
// this runs in a signal handler too.
const char LEAVE_ALTERNATE_SCREEN[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void restore_everything() {
    restore_terminal();
    leave_alternate_screen();
}

// A run interrupted from the keyboard or killed leaves the terminal as it
// found it.
void restore_terminal_and_die(int signal_number) {
    restore_everything();
    // With the default action back, the re-raised signal ends the process, so its parent sees
    // death by that signal.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_restore_hooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restore_everything);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_terminal_and_die);
}

}  // namespace

void terminal_raw_mode(bool signals) {
    // A second call must not save the already raw settings over the original ones.
    if (!isatty(STDIN_FILENO) || termios_saved) return;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    install_restore_hooks();
    // Set before the settings change, so a signal arriving in between still restores them.
    termios_saved = 1;
    struct termios raw = saved_termios;
    raw.c_lflag &= ~(ICANON | ECHO);
    if (!signals) {
        raw.c_lflag &= ~(ISIG | IEXTEN);
        raw.c_iflag &= ~(IXON);
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = 0;
    }
}

void enter_alternate_screen() {
    if (alternate_screen) return;
    install_restore_hooks();
    // Buffered text must reach the normal screen first, since write() bypasses stdio's buffer.
    std::fflush(stdout);
    alternate_screen = 1;
    const char enter[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    ssize_t ignored = ::write(STDOUT_FILENO, enter, sizeof enter - 1);
    (void)ignored;
}

void leave_alternate_screen() {
    if (!alternate_screen) return;
    alternate_screen = 0;
    ssize_t ignored = ::write(STDOUT_FILENO, LEAVE_ALTERNATE_SCREEN, sizeof LEAVE_ALTERNATE_SCREEN - 1);
    (void)ignored;
}

bool terminal_key(unsigned char& key, bool wait) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    // Timeout -1 blocks and 0 only checks; at end of input read() returns 0, giving false even
    // with `wait`.
    return ::poll(&p, 1, wait ? -1 : 0) > 0 && ::read(STDIN_FILENO, &key, 1) == 1;
}

void terminal_clear() {
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
}

}  // namespace sim
