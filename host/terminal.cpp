// The host's terminal: raw mode, the alternate screen, its keys, the
// console's text on standard output and the signals that end a run.
#include "host/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "sim/cp437.h"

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

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While a run catches them, the signals only ask it to end (the machine
// takes that as the person's interrupt at its next DOS call); the handler
// touches nothing else, so no step of the program is cut short.
volatile sig_atomic_t catching = 0;
volatile sig_atomic_t caught = 0;
struct sigaction before_catching[4];

// Otherwise a run interrupted from the keyboard or killed leaves the
// terminal as it found it.
void on_signal(int signal_number) {
    if (catching) {
        caught = signal_number;
        return;
    }
    restore_everything();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_restore_hooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(restore_everything);
    for (int sig : INTERRUPT_SIGNALS) {
        // Under a run's catch the catch stays, and hands on to this.
        struct sigaction action = {};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // A signal the process was started with ignored (nohup, a shell's
        // background job) stays ignored.
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        for (size_t i = 0; catching && i < 4; ++i)
            if (INTERRUPT_SIGNALS[i] == sig) before_catching[i] = action;
        if (!catching) sigaction(sig, &action, nullptr);
    }
}

}  // namespace

void terminal_raw_mode(bool signals) {
    if (!isatty(STDIN_FILENO) || termios_saved) return;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    install_restore_hooks();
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

size_t terminal_read(unsigned char* bytes, size_t size, int wait_ms, bool& ended) {
    if (ended) return 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, bytes, size);
        if (n > 0) return (size_t)n;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
        return 0;
    }
}

bool terminal_key(unsigned char& key, bool wait) {
    if (wait && !wait_for_input(STDIN_FILENO)) return false;
    // Its end is looked at again every time: a terminal that hung up
    // answers no key.
    bool ended = false;
    return terminal_read(&key, 1, 0, ended) == 1;
}

void catch_interrupt_signals() {
    caught = 0;
    catching = 1;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 4; ++i) {
        sigaction(INTERRUPT_SIGNALS[i], &action, &before_catching[i]);
        if (before_catching[i].sa_handler == SIG_IGN) sigaction(INTERRUPT_SIGNALS[i], &before_catching[i], nullptr);
    }
}

void release_interrupt_signals() {
    if (!catching) return;
    // What was there before comes back, unless someone has put a handler
    // of their own over the catch since (one that hands on to it).
    for (size_t i = 0; i < 4; ++i) {
        struct sigaction now;
        if (sigaction(INTERRUPT_SIGNALS[i], nullptr, &now) == 0 && now.sa_handler == on_signal)
            sigaction(INTERRUPT_SIGNALS[i], &before_catching[i], nullptr);
    }
    catching = 0;
}

int interrupt_signal_caught() { return catching ? caught : 0; }

int take_interrupt_signal() {
    int sig = interrupt_signal_caught();
    caught = 0;
    return sig;
}

bool wait_for_input(int fd) {
#ifdef __EMSCRIPTEN__
    // The browser sends no signals.
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
#else
    // The signals are blocked from the look at the flag until ppoll lets
    // them in, so that one arriving in between still ends the wait.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int sig : INTERRUPT_SIGNALS) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    bool ready = false;
    while (!interrupt_signal_caught()) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = ::ppoll(&p, 1, nullptr, &before);
        if (n > 0 || (n < 0 && errno != EINTR)) {
            ready = true;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ready;
#endif
}

void write_console_text(const char* text, size_t length) {
    static const int terminal = isatty(STDOUT_FILENO);
    if (!terminal) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
        return;
    }
    // A picture saved to CON, or any other bytes: the terminal must not
    // take them for its own controls (an ESC would start a sequence), so
    // all but the line's controls show as the PC shows them.
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        if ((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t' || c == '\b') {
            out += (char)c;
            continue;
        }
        uint16_t u = c == 0 ? 0x20 : CP437_UNICODE[c];
        if (u < 0x80) {
            out += (char)u;
        } else if (u < 0x800) {
            out += (char)(0xC0 | u >> 6);
            out += (char)(0x80 | (u & 0x3F));
        } else {
            out += (char)(0xE0 | u >> 12);
            out += (char)(0x80 | (u >> 6 & 0x3F));
            out += (char)(0x80 | (u & 0x3F));
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void terminal_clear() {
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
}

}  // namespace sim
