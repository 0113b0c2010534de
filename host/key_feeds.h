// The feeds of keys that come from the host (sim/keyboard.h): a stream of
// recorded keys on a descriptor, and the person at the host's terminal.
// (The person at the monitor's window or terminal view is the monitor's
// feed, apps/monitor.h.)  A new way of typing at the simulated PC is a
// KeyFeed of its own here, handed to the machine as MachineConfig::key_feed.
#pragma once

#include "sim/keyboard.h"

namespace sim {

// The bytes of `fd` (standard input that is no terminal), each read when
// the program looks for it, a key at a time: an endless stream is read
// only as far as the program asks.  A look that finds no byte held waits
// for the next one (or the end), so that neither its answer nor the key
// depends on when the bytes arrive; the end of the stream, or an error,
// ends the keys.  A signal that asks the run to end cuts the wait short,
// until the machine has taken it.
class StreamKeys : public KeyFeed {
public:
    explicit StreamKeys(int fd) : fd_(fd) {}
    Fetch fetch(KeyQueue& keys, bool wait) override;

private:
    int fd_;
    bool ended_ = false;
};

// The host's controlling terminal (standard input, raw and without echo
// for the run): the bytes the person types, as they come.
class TerminalKeys : public KeyFeed {
public:
    Fetch fetch(KeyQueue& keys, bool wait) override;
    void idle() override;
    void begin(KeyQueue& keys) override;
    void end() override;
};

}  // namespace sim
