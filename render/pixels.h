// The steps by which the renderers put pixels into video memory, one set
// per kind of adapter memory, and the set-up each needs.  Every step is
// inlined where it is used, so a column's loop calls no routine of its own;
// the conformance harness (tests/conform) draws through the same steps.
#pragma once

#include <stdint.h>

#include "common/inline.h"
#include "common/modes.h"
#include "platform/platform.h"
#include "render/render.h"

namespace pixels {

enum : uint16_t {
    CGA_SEGMENT = 0xB800,
    CGA_ODD_BANK = 0x2000,  // odd rows start here, even rows at 0
    CGA_ROW_BYTES = 80,
    VIDEO_SEGMENT = 0xA000,
    GC_INDEX = 0x3CE,
    GC_DATA = 0x3CF,
};
enum : uint8_t { GC_MODE = 5, GC_BIT_MASK = 8, WRITE_MODE_2 = 2 };

// --- CGA modes 4 and 6: interleaved rows at B800h -------------------------

// Offset of row y in byte column `column`.
LUMI_INLINE uint16_t cga_row_offset(uint16_t y, uint16_t column) {
    return (uint16_t)((y & 1 ? CGA_ODD_BANK : 0) + CGA_ROW_BYTES * (y >> 1) + column);
}

// The pixels under `mask` take the pattern's bits for them; the mode set
// cleared memory, so an OR is enough and the byte's other pixels stay.
LUMI_INLINE void cga_draw(uint16_t offset, uint8_t pattern, uint8_t mask) {
    mem_write8(CGA_SEGMENT, offset, (uint8_t)(mem_read8(CGA_SEGMENT, offset) | (pattern & mask)));
}

// --- 16-colour planar modes: write mode 2 under the bit mask --------------

// After the mode set: write mode 2, and the Bit Mask register selected for
// the rest of the capture.
LUMI_INLINE void planar_begin() {
    port_out(GC_INDEX, GC_MODE);
    port_out(GC_DATA, WRITE_MODE_2);
    port_out(GC_INDEX, GC_BIT_MASK);
}

// Starts a column: the Bit Mask register takes the column's pixel.
LUMI_INLINE void planar_set_mask(uint8_t mask) { port_out(GC_DATA, mask); }

// The latch read keeps the byte's other seven pixels; write mode 2 puts the
// colour into the masked one in all four planes.
LUMI_INLINE void planar_draw(uint16_t offset, uint8_t colour) {
    (void)mem_read8(VIDEO_SEGMENT, offset);
    mem_write8(VIDEO_SEGMENT, offset, colour);
}

// --- 256-colour modes: one byte a pixel in the window at A000h ------------

// Mode 13h, and the Super VGA modes within the bank selected.
LUMI_INLINE void byte_draw(uint16_t offset, uint8_t value) { mem_write8(VIDEO_SEGMENT, offset, value); }
LUMI_INLINE uint8_t byte_read(uint16_t offset) { return mem_read8(VIDEO_SEGMENT, offset); }

// --- Super VGA banks ------------------------------------------------------

enum : uint16_t {
    BIOS_SEGMENT = 0xC000,
    BIOS_EXT_PORT = 0x0010,  // offset of the word naming the ATI extended port
    ET_SEGMENT_SELECT = 0x3CD,
};

enum : uint8_t {
    ET_64K_SEGMENTS = 0x40,  // bit 6: 64 KB segments; read and write segment 0
    ET_STEP = 0x09,          // read segment (bits 3-5) and write segment (bits 0-2) + 1
    PR0A = 0x09,             // Paradise bank, in units of 4 KB
    PR5 = 0x0F,              // Paradise lock of the extended registers
    PR5_UNLOCK = 0x05,
    PARADISE_STEP = 0x10,    // 64 KB
    ATI_BANK = 0xB2,         // bank number in bits 1-4
    ATI_KEPT_BITS = 0xE1,
    ATI_STEP = 0x02,
};

// The Super VGA families of the mode table.
using bank_family = adapter_family;

// A bank register as one capture uses it.
struct bank_register {
    uint16_t port;
    uint8_t index;  // register index written at `port`; 0 for the byte-wide 3CDh
    uint8_t first;  // the value of bank 0
    uint8_t step;   // added for every further bank
};

inline bank_register bank_register_of(bank_family family) {
    switch (family) {
    case bank_family::tseng: return {ET_SEGMENT_SELECT, 0, ET_64K_SEGMENTS, ET_STEP};
    case bank_family::paradise: return {GC_INDEX, PR0A, 0, PARADISE_STEP};
    default: return {render.ext_port, ATI_BANK, render.ext_saved_bits, ATI_STEP};
    }
}

LUMI_INLINE void write_bank(const bank_register& bank, uint8_t value) {
    if (bank.index == 0) {
        port_out(bank.port, value);
    } else {
        port_out_word(bank.port, (uint16_t)(value << 8 | bank.index));
    }
}

// `row_bytes` further down; a carry of the window offset begins the next
// bank, and the bank register is stepped at once.
LUMI_INLINE void bank_step(uint16_t& offset, uint16_t row_bytes, uint8_t& bank_value, const bank_register& bank) {
    uint16_t next = (uint16_t)(offset + row_bytes);
    if (next < offset) {
        bank_value = (uint8_t)(bank_value + bank.step);
        write_bank(bank, bank_value);
    }
    offset = next;
}

// Before the mode set: the ATI bank register shares B2h with other bits;
// they are read here and kept in every bank value.
inline void prepare_bank(bank_family family) {
    if (family != bank_family::ati) return;
    interrupts_off();
    render.ext_port = mem_read16(BIOS_SEGMENT, BIOS_EXT_PORT);
    port_out(render.ext_port, ATI_BANK);
    render.ext_saved_bits = (uint8_t)(port_in((uint16_t)(render.ext_port + 1)) & ATI_KEPT_BITS);
    interrupts_on();
}

// After the mode set: Paradise's bank register is locked by its BIOS.
inline void unlock_bank(bank_family family) {
    if (family == bank_family::paradise) port_out_word(GC_INDEX, (uint16_t)(PR5_UNLOCK << 8 | PR5));
}

// Leaves bank 0 selected; Paradise locked again, ATI's B2h cleared whole.
inline void finish_bank(bank_family family) {
    switch (family) {
    case bank_family::tseng:
        port_out(ET_SEGMENT_SELECT, ET_64K_SEGMENTS);
        break;
    case bank_family::paradise:
        port_out_word(GC_INDEX, PR0A);
        port_out_word(GC_INDEX, PR5);
        break;
    case bank_family::ati:
        port_out_word(render.ext_port, ATI_BANK);
        break;
    case bank_family::vga:  // no banks
        break;
    }
}

}  // namespace pixels
