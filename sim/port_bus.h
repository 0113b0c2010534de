// The simulated PC's I/O port bus, which knows no device: each device
// attaches the ports it answers, with a handler for reads or for writes,
// and the bus hands an access to the first device, in the order they were
// attached, that answers it.  The machine keeps a few accesses to itself
// before they reach the bus (the card's status read and acknowledge and
// port 61h, read on every poll: see Machine::port_read); every other one
// comes here.
#pragma once

#include <stdint.h>

#include "sim/profile.h"

namespace sim {

class PortBus {
public:
    // A device's handlers.  `device` is the state it was attached with,
    // `now` the machine's time of the access.  A read handler sets `value`
    // and returns true when the device drives the bus at `port`; a write
    // handler returns true when the device took the write.  False passes
    // the access on to the devices attached later: a device whose ports
    // move with its own registers (the display adapter's monochrome and
    // colour ones) attaches all it may answer and declines the others.
    using Read = bool (*)(void* device, uint16_t port, uint8_t& value, picos now);
    using Write = bool (*)(void* device, uint16_t port, uint8_t value, picos now);

    // The `count` ports from `first` (wrapping past FFFFh, as an address
    // decoder's sum does) answer reads through `read`, or writes through
    // `write`.  The earlier attachment keeps a port two devices decode.
    void on_read(uint16_t first, uint32_t count, void* device, Read read);
    void on_write(uint16_t first, uint32_t count, void* device, Write write);

    // A read of `port`: the first device's that answers, or false when
    // none drives the bus (`value` is left as it was).
    bool read(uint16_t port, uint8_t& value, picos now) const;
    // A write to `port`: false when no device took it.
    bool write(uint16_t port, uint8_t value, picos now) const;

private:
    template <class Handler>
    struct Range {
        uint16_t first = 0;
        uint32_t count = 0;
        void* device = nullptr;
        Handler handler = nullptr;
    };
    // The PC has a handful of devices; a few more fit.
    static constexpr int MAX_RANGES = 12;
    Range<Read> reads_[MAX_RANGES];
    Range<Write> writes_[MAX_RANGES];
    int read_count_ = 0;
    int write_count_ = 0;
};

}  // namespace sim
