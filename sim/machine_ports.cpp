// The simulated PC's port map: which device answers which ports on the
// port bus, and the slow path of port_read and port_write that the bus
// serves.  A new device, or a new port of one, is attached here; its
// registers stay in its own files.
#include "sim/machine.h"

namespace sim {

// Reads and writes have a map each, searched in the order below: where two
// devices decode one port (the card set to a port of the display
// adapter's), the first that answers takes the access.  The card's status
// read, its acknowledge and port 61h are answered inline before the bus
// sees them (machine.h), with the same answers as here.
void Machine::attach_devices() {
    // The Lumigrab card: its status port at its base, read by the driver
    // and written with the acknowledge, then the select and value ports,
    // write-only.
    if (card_) {
        bus_.on_read(card_base_, 1, card_.get(), [](void* card, uint16_t, uint8_t& value, picos now) {
            value = static_cast<Card*>(card)->read_status(now);
            return true;
        });
        bus_.on_write(card_base_, 3, card_.get(), [](void* card, uint16_t port, uint8_t value, picos now) {
            Card& c = *static_cast<Card*>(card);
            c.write((uint16_t)(port - c.base()), value, now);
            return true;
        });
    }

    // The system control port, 61h: a latch, whose bit 1 drives the
    // speaker; each change of that bit is a click.
    bus_.on_read(0x61, 1, &system_control_, [](void* control, uint16_t, uint8_t& value, picos) {
        value = static_cast<SystemControl*>(control)->latch;
        return true;
    });
    bus_.on_write(0x61, 1, &system_control_, [](void* control, uint16_t, uint8_t value, picos) {
        SystemControl& s = *static_cast<SystemControl*>(control);
        if ((value ^ s.latch) & 2) ++s.speaker_clicks;
        s.latch = value;
        return true;
    });

    // The display adapter: its registers lie in 3B0h-3DFh (the monochrome
    // or the colour CRTC answering as its miscellaneous output register
    // says, so that it declines the others), and a Super VGA family's
    // extended index and data ports stand where its ROM says.
    auto read_video = [](void* video, uint16_t port, uint8_t& value, picos) {
        VideoAdapter& v = *static_cast<VideoAdapter*>(video);
        if (!v.handles_port(port)) return false;
        value = v.port_read(port);
        return true;
    };
    auto write_video = [](void* video, uint16_t port, uint8_t value, picos) {
        VideoAdapter& v = *static_cast<VideoAdapter*>(video);
        if (!v.handles_port(port)) return false;
        v.port_write(port, value);
        return true;
    };
    bus_.on_read(0x3B0, 0x30, video_.get(), read_video);
    bus_.on_write(0x3B0, 0x30, video_.get(), write_video);
    if (const uint16_t extended = video_->extended_port()) {
        bus_.on_read(extended, 2, video_.get(), read_video);
        bus_.on_write(extended, 2, video_.get(), write_video);
    }

    // A read of the card's write-only registers: the card decodes the port
    // but drives nothing, so it reads FFh, and it is no empty read: the
    // card is there.  (It stands after the adapter: where both decode a
    // port, the adapter's answer is the one on the bus.)
    if (card_) {
        bus_.on_read((uint16_t)(card_base_ + 1), 2, nullptr, [](void*, uint16_t, uint8_t& value, picos) {
            value = 0xFF;
            return true;
        });
    }

    // Nothing answers: a read floats to FFh, and the bus analyser counts
    // such reads below 400h (the ports the driver probes for the card).
    bus_.on_read(0, 0x400, empty_port_reads_.data(), [](void* counts, uint16_t port, uint8_t& value, picos) {
        ++static_cast<uint32_t*>(counts)[port];
        value = 0xFF;
        return true;
    });
}

uint8_t Machine::port_read_slow(uint16_t port) {
    check_time();
    uint8_t value = 0xFF;  // nothing drives the bus
    bus_.read(port, value, now_);
    return value;
}

void Machine::port_write_slow(uint16_t port, uint8_t value) {
    now_ += cpu_.port;
    if (now_ >= next_frame_) frames();
    if (watched_ports_[port]) port_writes_.push_back({port, value, now_, interrupts_});
    bus_.write(port, value, now_);  // a write that no device takes is lost
}

}  // namespace sim
