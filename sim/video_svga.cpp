// Each Super VGA family's extension of the VGA chip, one family to a block:
// its extended registers, its bank register's mapping of the A000h window
// into the packed-pixel memory (512 KB), and its BIOS's bank reset on a mode
// set.  The plain VGA has none of them.
#include "sim/video_adapter.h"

namespace sim {

namespace {

using State = VideoAdapter::State;

bool no_port(uint16_t) { return false; }
void ignore_port(State&, uint16_t, uint8_t) {}
uint8_t open_port(State&, uint16_t) { return 0xff; }  // nothing drives the bus
void no_gc_register(State&, uint8_t, uint8_t) {}
uint8_t no_gc_read(const State&, uint8_t) { return 0x00; }
void no_banks(State& s) { s.write_bank = s.read_bank = 0; }
void no_bank_reset(State&) {}

// ---------------------------------------------------------------------------
// IBM VGA: 256 KB in four planes, no bank register.
// ---------------------------------------------------------------------------

const SvgaFamily kVga = {0x40000, kNoExtendedPort, nullptr, no_port, ignore_port, open_port,
                         no_gc_register, no_gc_read, no_banks, no_bank_reset};

// ---------------------------------------------------------------------------
// Tseng Labs ET3000: the segment select register at port 3CDh, a write bank
// in bits 0-2 and a read bank in bits 3-5.
// ---------------------------------------------------------------------------

bool et_handles(uint16_t port) { return port == 0x3cd; }

// Bits 6-7: 01 = 64 KB segments, 00 = 128 KB segments; the other two
// configurations are taken as 64 KB segments.
void et_banks(State& s) {
    uint32_t size = (s.et_segment & 0xc0) == 0x00 ? 0x20000 : 0x10000;
    s.write_bank = (s.et_segment & 0x07) * size;
    s.read_bank = ((s.et_segment >> 3) & 0x07) * size;
}

void et_write(State& s, uint16_t port, uint8_t v) {
    if (port != 0x3cd) return;
    s.et_segment = v;
    et_banks(s);
}

uint8_t et_read(State& s, uint16_t port) { return port == 0x3cd ? s.et_segment : 0xff; }

// The BIOS selects bank 0 and 64 KB segments.
void et_bank_reset(State& s) { s.out(0x3cd, 0x40); }

const SvgaFamily kEt3000 = {0x80000, kNoExtendedPort, nullptr, et_handles, et_write, et_read,
                            no_gc_register, no_gc_read, et_banks, et_bank_reset};

// ---------------------------------------------------------------------------
// Paradise: graphics controller indexes 09h-0Fh (PR0A .. PR5); PR0A, the
// bank in 4 KB units, at 09h; PR5, the lock, at 0Fh.
// ---------------------------------------------------------------------------

void paradise_banks(State& s) {
    s.write_bank = s.read_bank = uint32_t(s.pvga[0] & 0x7f) << 12;  // PR0A, 4 KB units
}

// PR5 reads back what was written; PR0A-PR4 read 0 and ignore writes while
// PR5 does not hold 05h in its low three bits.
void paradise_gc_write(State& s, uint8_t index, uint8_t v) {
    if (index == 0x0f) {
        s.pvga[6] = v;  // PR5, the lock; always writable
        return;
    }
    if ((s.pvga[6] & 0x07) != 0x05) return;  // PR0A-PR4 locked
    s.pvga[index - 9] = v;
    if (index == 0x09) paradise_banks(s);
}

uint8_t paradise_gc_read(const State& s, uint8_t index) {
    if (index == 0x0f) return s.pvga[6];
    if ((s.pvga[6] & 0x07) != 0x05) return 0x00;  // locked registers read as 0
    return s.pvga[index - 9];
}

// The BIOS unlocks, selects bank 0 and locks again.
void paradise_bank_reset(State& s) {
    s.bios_gc(0x0f, 0x05);
    s.bios_gc(0x09, 0x00);
    s.bios_gc(0x0f, 0x00);
}

const SvgaFamily kParadise = {0x80000, kNoExtendedPort, nullptr, no_port, ignore_port, open_port,
                              paradise_gc_write, paradise_gc_read, paradise_banks, paradise_bank_reset};

// ---------------------------------------------------------------------------
// ATI: an index and a data port at the port the ROM names (01CEh); the bank
// in bits 1-4 of register B2h, in 64 KB units.
// ---------------------------------------------------------------------------

bool ati_handles(uint16_t port) { return port == kAtiPort || port == kAtiPort + 1; }

void ati_banks(State& s) { s.write_bank = s.read_bank = uint32_t((s.ati[0xb2] >> 1) & 0x0f) << 16; }

void ati_write(State& s, uint16_t port, uint8_t v) {
    if (port == kAtiPort) {
        s.ati_index = v;
    } else if (port == kAtiPort + 1) {
        s.ati[s.ati_index] = v;
        if (s.ati_index == 0xb2) ati_banks(s);
    }
}

uint8_t ati_read(State& s, uint16_t port) {
    if (port == kAtiPort) return s.ati_index;
    if (port == kAtiPort + 1) return s.ati[s.ati_index];
    return 0xff;
}

// The BIOS clears bits 1-4 of B2h.
void ati_bank_reset(State& s) {
    s.out(kAtiPort, 0xb2);
    s.out(kAtiPort + 1, s.in(kAtiPort + 1) & 0xe1);
}

const SvgaFamily kAti = {0x80000, kAtiPort, "761295520",  // ATI's signature
                         ati_handles, ati_write, ati_read, no_gc_register, no_gc_read, ati_banks, ati_bank_reset};

}  // namespace

const SvgaFamily& svga_family(AdapterFamily family) {
    switch (family) {
    case AdapterFamily::et3000: return kEt3000;
    case AdapterFamily::paradise: return kParadise;
    case AdapterFamily::ati: return kAti;
    default: return kVga;
    }
}

}  // namespace sim
