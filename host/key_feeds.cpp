// The host's feeds of keys: a descriptor read a key at a time, the terminal.
#include "host/key_feeds.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/terminal.h"
#include "sim/machine.h"

namespace sim {

KeyFeed::Fetch StreamKeys::fetch(KeyQueue& keys, bool wait) {
    (void)wait;  // a recorded key is always waited for
    while (!ended_) {
        // A signal that asks the run to end ends the wait for a byte too,
        // until the machine has taken the interrupt (from then on the run
        // reads on as it ends).
        const Machine* machine = Machine::active();
        if (machine && machine->config().catch_signals && !machine->interrupt_taken() && !wait_for_input(fd_))
            return none;
        unsigned char c;
        ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) {
            keys.type(c);
            return typed;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for the byte all the same, so
            // that the keys do not depend on timing.
            struct pollfd p = {fd_, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        ended_ = true;  // the end of the stream, or an error: no more keys
    }
    return ended;
}

KeyFeed::Fetch TerminalKeys::fetch(KeyQueue& keys, bool wait) {
    unsigned char c;
    if (!terminal_key(c, wait)) return none;
    keys.type(c);
    return typed;
}

void TerminalKeys::idle() { ::usleep(1000); }  // a person is typing: do not spin the host

void TerminalKeys::begin(KeyQueue& keys) {
    (void)keys;
    terminal_raw_mode();
}

void TerminalKeys::end() { restore_terminal(); }

}  // namespace sim
