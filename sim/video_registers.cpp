// The VGA chip's registers at their ports, and its memory through the
// window the registers decode: chain-4, odd/even, the four write modes, the
// two read modes and the latches; the packed-pixel memory of a Super VGA
// mode through the family's banks.
#include "sim/video_adapter.h"

namespace sim {

namespace {

// Register masks: the bits each register implements.
constexpr uint8_t kSeqMask[5] = {0x03, 0x3d, 0x0f, 0x3f, 0x0e};
constexpr uint8_t kGcMask[9] = {0x0f, 0x0f, 0x0f, 0x1f, 0x03, 0x7b, 0x0f, 0x0f, 0xff};
constexpr uint8_t kAttrCtlMask[5] = {0xff, 0xff, 0x3f, 0x0f, 0x0f};

// Bit p of a nibble spread to the byte of plane p: 00h or FFh.
constexpr uint32_t spread(uint8_t bits) {
    return ((bits & 1) ? 0xffu : 0) | ((bits & 2) ? 0xff00u : 0) | ((bits & 4) ? 0xff0000u : 0) |
           ((bits & 8) ? 0xff000000u : 0);
}
constexpr uint32_t kSpread[16] = {spread(0),  spread(1),  spread(2),  spread(3), spread(4),  spread(5),
                                  spread(6),  spread(7),  spread(8),  spread(9), spread(10), spread(11),
                                  spread(12), spread(13), spread(14), spread(15)};

uint8_t rotate_right(uint8_t v, uint8_t n) { return uint8_t((v >> n) | (v << ((8 - n) & 7))); }

using State = VideoAdapter::State;

// One CPU write at plane offset poff to the planes that the address selects
// (further limited by the map mask), through the write mode, the data
// rotate, the function and the bit mask.  The four planes are worked on at
// once, plane p in byte p of a word; each setting of write mode, rotation
// and function has a writer of its own, picked when the registers change.
template <uint8_t Mode, uint8_t Function, bool Rotates>
inline void write_through(State& s, uint32_t poff, uint8_t planes, uint8_t v) {
    const uint32_t latch = s.latch;
    if constexpr (Mode == 1) {  // the latches as they are, every bit
        s.store_planes(poff, planes, latch);
    } else {
        uint32_t data, mask = s.bit_mask4;
        const uint8_t r = Rotates ? rotate_right(v, s.rotate) : v;
        if constexpr (Mode == 0)
            data = (r * 0x01010101u & ~s.sr_enable4) | s.enabled_sr4;
        else if constexpr (Mode == 2)
            data = kSpread[v & 0x0f];
        else {
            mask &= r * 0x01010101u;
            data = s.set_reset4;
        }
        if constexpr (Function == 1) data &= latch;
        if constexpr (Function == 2) data |= latch;
        if constexpr (Function == 3) data ^= latch;
        s.store_planes(poff, planes, (data & mask) | (latch & ~mask));
    }
}

// A CPU write at offset off of the window: the planes and the plane offset
// the decoding gives it, then the writer's work.
template <Path P, uint8_t Mode, uint8_t Function, bool Rotates>
void write_window(State& s, uint32_t off, uint8_t v) {
    if constexpr (P == Path::chain4_direct)
        s.mem[((off & 3) << 16) | (off & 0xfffc)] = v;
    else if constexpr (P == Path::packed)
        s.mem[(s.write_bank + off) & (s.mem_size - 1)] = v;
    else if constexpr (P == Path::chain4)
        write_through<Mode, Function, Rotates>(s, off & 0xfffc, uint8_t(1u << (off & 3)), v);
    else if constexpr (P == Path::odd_even)
        write_through<Mode, Function, Rotates>(s, off & 0xfffe, (off & 1) ? 0x0a : 0x05, v);
    else
        write_through<Mode, Function, Rotates>(s, off & 0xffff, 0x0f, v);
}

// The writers of one path, [write mode][rotation or not][function]; write
// mode 2 takes no rotation and write mode 1 neither rotation nor function.
struct Writers {
    State::Writer planes[4][2][4];
    State::WindowWriter window[4][2][4];
};

template <Path P, uint8_t Mode, bool Rotates, uint8_t Function>
constexpr void add_writer(Writers& w) {
    constexpr bool rotates = Rotates && (Mode == 0 || Mode == 3);
    constexpr uint8_t function = Mode == 1 ? 0 : Function;
    w.planes[Mode][Rotates][Function] = write_through<Mode, function, rotates>;
    w.window[Mode][Rotates][Function] = write_window<P, Mode, function, rotates>;
}

template <Path P, uint8_t Mode, bool Rotates>
constexpr void add_writers(Writers& w) {
    add_writer<P, Mode, Rotates, 0>(w);
    add_writer<P, Mode, Rotates, 1>(w);
    add_writer<P, Mode, Rotates, 2>(w);
    add_writer<P, Mode, Rotates, 3>(w);
}

template <Path P>
constexpr Writers writers_of() {
    Writers w{};
    add_writers<P, 0, false>(w);
    add_writers<P, 0, true>(w);
    add_writers<P, 1, false>(w);
    add_writers<P, 1, true>(w);
    add_writers<P, 2, false>(w);
    add_writers<P, 2, true>(w);
    add_writers<P, 3, false>(w);
    add_writers<P, 3, true>(w);
    return w;
}

// By path, in the order of Path.
constexpr Writers kWriters[5] = {writers_of<Path::chain4_direct>(), writers_of<Path::chain4>(),
                                 writers_of<Path::odd_even>(), writers_of<Path::planar>(),
                                 writers_of<Path::packed>()};

// One CPU read at offset off of the window, one reader for each path and
// read mode: a read of the planes loads the four latches, then read mode 0
// returns the selected plane and read mode 1 the colour compare result.
template <Path P, bool Compare>
uint8_t read_through(State& s, uint32_t off) {
    if constexpr (P == Path::packed) {
        return s.mem[(s.read_bank + off) & (s.mem_size - 1)];
    } else {
        uint8_t p;
        if constexpr (P == Path::chain4_direct || P == Path::chain4) {
            s.load_latches(off & 0xfffc);
            p = uint8_t(off & 3);
        } else if constexpr (P == Path::odd_even) {
            s.load_latches(off & 0xfffe);
            p = (s.gc[5] & 0x10) ? uint8_t((s.gc[4] & 2) | (off & 1)) : s.gc[4];
        } else {
            s.load_latches(off & 0xffff);
            p = s.gc[4];
        }
        if constexpr (Compare) return s.colour_compare();
        return uint8_t(s.latch >> (8 * p));
    }
}

// [path][read mode]
const State::Reader kReaders[5][2] = {
    {read_through<Path::chain4_direct, false>, read_through<Path::chain4_direct, true>},
    {read_through<Path::chain4, false>, read_through<Path::chain4, true>},
    {read_through<Path::odd_even, false>, read_through<Path::odd_even, true>},
    {read_through<Path::planar, false>, read_through<Path::planar, true>},
    {read_through<Path::packed, false>, read_through<Path::packed, false>},
};

}  // namespace

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

void VideoAdapter::State::seq_write(uint8_t v) {
    if (seq_index > 4) return;
    seq[seq_index] = v & kSeqMask[seq_index];
    if (seq_index == 2 || seq_index == 4) update_decoding();
}

// Registers 00h-07h are write-protected while bit 7 of 11h is set, but for
// the line compare bit 8 in register 07h.
void VideoAdapter::State::crtc_write(uint8_t v) {
    if (crtc_index >= 25) return;
    if (crtc_index <= 7 && (crtc[0x11] & 0x80)) {
        if (crtc_index == 7) crtc[7] = uint8_t((crtc[7] & ~0x10) | (v & 0x10));
        return;
    }
    crtc[crtc_index] = v;
}

void VideoAdapter::State::gc_write(uint8_t v) {
    if (gc_index > 8) {
        svga->gc_write(*this, gc_index, v);
        return;
    }
    gc[gc_index] = v & kGcMask[gc_index];
    switch (gc_index) {
    case 2: case 7:  // colour compare, colour don't care: read at each read
        return;
    case 8:  // the bit mask, often rewritten between two writes
        bit_mask4 = gc[8] * 0x01010101u;
        if (seq[4] & 0x08) update_decoding();  // chain-4 writes go straight in only with every bit
        return;
    default:
        update_decoding();
        return;
    }
}

uint8_t VideoAdapter::State::gc_read() const {
    if (gc_index <= 8) return gc[gc_index];
    return svga->gc_read(*this, gc_index);
}

void VideoAdapter::State::attr_write(uint8_t v) {
    if (!attr_data_next) {
        attr_index = v & 0x3f;  // bits 0-4 index, bit 5 palette address source
    } else {
        uint8_t i = attr_index & 0x1f;
        if (i < 16)
            attr[i] = v & 0x3f;
        else if (i <= 0x14)
            attr[i] = v & kAttrCtlMask[i - 16];
    }
    attr_data_next = !attr_data_next;
}

void VideoAdapter::State::dac_data_write(uint8_t v) {
    dac_pending[dac_component] = v & 0x3f;
    if (++dac_component == 3) {
        memcpy(dac[dac_write_index], dac_pending, 3);
        dac_write_index++;
        dac_component = 0;
    }
}

uint8_t VideoAdapter::State::dac_data_read() {
    uint8_t v = dac[dac_read_index][dac_component];
    if (++dac_component == 3) {
        dac_read_index++;
        dac_component = 0;
    }
    return v;
}

// Input status 1: a deterministic frame of 64 reads, the last 8 of them in
// vertical retrace; bit 0 is set during retrace and every fourth read
// (horizontal blanking).
uint8_t VideoAdapter::State::input_status() {
    attr_data_next = false;
    uint32_t phase = status_reads++ & 63;
    bool retrace = phase >= 56;
    uint8_t v = 0;
    if (retrace) v |= 0x08;
    if (retrace || (phase & 3) == 3) v |= 0x01;
    return v;
}

void VideoAdapter::State::write_port(uint16_t port, uint8_t v) {
    bool colour = misc & 1;
    switch (port) {
    case 0x3c0: attr_write(v); break;
    case 0x3c2: misc = v; update_decoding(); break;
    case 0x3c3: subsystem_enable = v & 1; break;
    case 0x3c4: seq_index = v & 0x07; break;
    case 0x3c5: seq_write(v); break;
    case 0x3c6: pel_mask = v; break;
    case 0x3c7: dac_read_index = v; dac_component = 0; dac_reading = true; break;
    case 0x3c8: dac_write_index = v; dac_component = 0; dac_reading = false; break;
    case 0x3c9: dac_data_write(v); break;
    case 0x3ce: gc_index = v & 0x0f; break;
    case 0x3cf: gc_write(v); break;
    case 0x3b4: case 0x3d4: if ((port == 0x3d4) == colour) crtc_index = v & 0x1f; break;
    case 0x3b5: case 0x3d5: if ((port == 0x3d5) == colour) crtc_write(v); break;
    case 0x3ba: case 0x3da: if ((port == 0x3da) == colour) feature = v; break;
    default: svga->port_write(*this, port, v); break;  // 3CDh and the family's own ports
    }
}

uint8_t VideoAdapter::State::read_port(uint16_t port) {
    bool colour = misc & 1;
    switch (port) {
    case 0x3c0: return attr_index;
    case 0x3c1: return (attr_index & 0x1f) <= 0x14 ? attr[attr_index & 0x1f] : 0x00;
    case 0x3c2: return 0x10;  // input status 0: switch sense
    case 0x3c3: return subsystem_enable;
    case 0x3c4: return seq_index;
    case 0x3c5: return seq_index <= 4 ? seq[seq_index] : 0x00;
    case 0x3c6: return pel_mask;
    case 0x3c7: return dac_reading ? 0x03 : 0x00;
    case 0x3c8: return dac_write_index;
    case 0x3c9: return dac_data_read();
    case 0x3ca: return feature;
    case 0x3cc: return misc;
    case 0x3ce: return gc_index;
    case 0x3cf: return gc_read();
    case 0x3b4: case 0x3d4: return (port == 0x3d4) == colour ? crtc_index : 0xff;
    case 0x3b5: case 0x3d5:
        if ((port == 0x3d5) != colour) return 0xff;
        return crtc_index < 25 ? crtc[crtc_index] : 0x00;
    case 0x3ba: case 0x3da: return (port == 0x3da) == colour ? input_status() : 0xff;
    default: return svga->port_read(*this, port);  // 3CDh and the family's own ports
    }
}

void VideoAdapter::State::update_decoding() {
    switch ((gc[6] >> 2) & 3) {
    case 0: win_base = 0xa0000; win_size = 0x20000; break;
    case 1: win_base = 0xa0000; win_size = 0x10000; break;
    case 2: win_base = 0xb0000; win_size = 0x8000; break;
    default: win_base = 0xb8000; win_size = 0x8000; break;
    }
    if (!(misc & 0x02)) win_size = 0;  // RAM disabled: the adapter decodes no memory
    if (packed)
        path = Path::packed;
    else if (seq[4] & 0x08)
        path = (seq[2] == 0x0f && (gc[5] & 3) == 0 && gc[1] == 0 && gc[3] == 0 && gc[8] == 0xff) ? Path::chain4_direct
                                                                                                : Path::chain4;
    else if (!(seq[4] & 0x04))
        path = Path::odd_even;
    else
        path = Path::planar;
    reader = kReaders[int(path)][(gc[5] >> 3) & 1];
    update_write();
}

// Linear addresses of the window start in the packed-pixel memory.
void VideoAdapter::State::update_banks() { svga->update_banks(*this); }

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// The write path's registers in the form a write uses them, and its writer.
void VideoAdapter::State::update_write() {
    bit_mask4 = gc[8] * 0x01010101u;
    set_reset4 = kSpread[gc[0] & 0x0f];
    sr_enable4 = kSpread[gc[1] & 0x0f];
    enabled_sr4 = set_reset4 & sr_enable4;
    write_mode = gc[5] & 3;
    rotate = gc[3] & 7;
    function = (gc[3] >> 3) & 3;
    const Writers& w = kWriters[int(path)];
    writer = w.planes[write_mode][rotate != 0][function];
    window_writer = w.window[write_mode][rotate != 0][function];
}

void VideoAdapter::State::store_planes(uint32_t poff, uint8_t planes, uint32_t value) {
    planes &= seq[2];
    uint8_t* at = mem.data() + poff;
    if (planes == 0x0f) {
        at[0] = uint8_t(value);
        at[0x10000] = uint8_t(value >> 8);
        at[0x20000] = uint8_t(value >> 16);
        at[0x30000] = uint8_t(value >> 24);
        return;
    }
    for (int p = 0; p < 4; ++p)
        if ((planes >> p) & 1) at[uint32_t(p) << 16] = uint8_t(value >> (8 * p));
}

// Read mode 1: a plane that differs from its compare bit (and is not
// "don't care") clears the result bit.
uint8_t VideoAdapter::State::colour_compare() const {
    uint32_t differ = (latch ^ kSpread[gc[2] & 0x0f]) & kSpread[gc[7] & 0x0f];
    return uint8_t(~(differ | differ >> 8 | differ >> 16 | differ >> 24));
}

bool VideoAdapter::handles_port(uint16_t port) const {
    if (port == 0x3cd) return s_->svga->handles_port(port);
    if (port >= 0x3c0 && port <= 0x3cf) return port != 0x3cb;
    bool colour = s_->misc & 1;
    switch (port) {
    case 0x3d4: case 0x3d5: case 0x3da: return colour;
    case 0x3b4: case 0x3b5: case 0x3ba: return !colour;
    default: break;
    }
    return s_->svga->handles_port(port);
}

uint8_t VideoAdapter::port_read(uint16_t port) { return s_->read_port(port); }
void VideoAdapter::port_write(uint16_t port, uint8_t value) { s_->write_port(port, value); }

uint8_t VideoAdapter::mem_read(uint32_t address) {
    State& s = *s_;
    uint32_t off = address - s.win_base;
    if (off >= s.win_size) return 0xff;  // not decoded by the adapter
    if (s.path == Path::packed) return s.mem[(s.read_bank + off) & (s.mem_size - 1)];
    return s.reader(s, off);
}

void VideoAdapter::mem_write(uint32_t address, uint8_t value) {
    State& s = *s_;
    uint32_t off = address - s.win_base;
    if (off >= s.win_size) return;  // not decoded by the adapter
    // The two paths of a byte to one place are no more than a store.
    switch (s.path) {
    case Path::chain4_direct: s.mem[((off & 3) << 16) | (off & 0xfffc)] = value; return;
    case Path::packed: s.mem[(s.write_bank + off) & (s.mem_size - 1)] = value; return;
    default: s.window_writer(s, off, value); return;
    }
}

uint8_t VideoAdapter::mem_peek(uint32_t address) {
    const uint32_t latch = s_->latch;
    uint8_t v = mem_read(address);
    s_->latch = latch;
    return v;
}

uint32_t VideoAdapter::memory_size() const { return s_->mem_size; }

}  // namespace sim
