// The port bus's attachments and its look-up: a short list per direction,
// searched in the order the devices were attached.
#include "sim/port_bus.h"

#include <cstdlib>

namespace sim {

namespace {

template <class Range, class Handler>
void attach(Range* ranges, int& count, int most, uint16_t first, uint32_t ports, void* device, Handler handler) {
    if (count == most || handler == nullptr) std::abort();  // a machine built wrong, not a run's fault
    ranges[count++] = {first, ports, device, handler};
}

}  // namespace

void PortBus::on_read(uint16_t first, uint32_t count, void* device, Read read) {
    attach(reads_, read_count_, MAX_RANGES, first, count, device, read);
}

void PortBus::on_write(uint16_t first, uint32_t count, void* device, Write write) {
    attach(writes_, write_count_, MAX_RANGES, first, count, device, write);
}

bool PortBus::read(uint16_t port, uint8_t& value, picos now) const {
    for (int i = 0; i < read_count_; ++i) {
        const Range<Read>& r = reads_[i];
        if ((uint16_t)(port - r.first) < r.count && r.handler(r.device, port, value, now)) return true;
    }
    return false;
}

bool PortBus::write(uint16_t port, uint8_t value, picos now) const {
    for (int i = 0; i < write_count_; ++i) {
        const Range<Write>& r = writes_[i];
        if ((uint16_t)(port - r.first) < r.count && r.handler(r.device, port, value, now)) return true;
    }
    return false;
}

}  // namespace sim
