// Super VGA 640-column modes in 256 grays: mode 2Eh of Tseng Labs ET3000
// adapters, modes 5Eh and 5Fh of Paradise (Western Digital) adapters and
// mode 62h of ATI adapters.  One procedure serves the four; they differ in
// the rows of the mode table and in the register that chooses which 64 KB
// of the picture the window at A000h shows.
//
// Every field becomes one pixel column, drawn sample by sample inside the
// handshake.  A sample covers two rows: its own and the row between it and
// the sample before, the floor of their mean.  Fields of even columns put
// their samples on the even rows, fields of odd columns on the odd rows.
//
// The picture is 640 bytes a row, pixel (x, y) at L = 640 y + x: bank
// L / 65536, window offset L mod 65536.  A column keeps a 16-bit window
// offset that steps by 640 a row; when the addition carries, the next bank
// begins and the bank register is stepped at once.  The selected bank must
// serve reads as well as writes, since each mean reads the row above back.
#include "board/board.h"
#include "board/handshake.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "render/render.h"

// The extended register port of the ATI adapter, as its video BIOS names
// it, and the bits of register B2h that the bank number leaves alone.
uint16_t ext_port;
uint8_t ext_saved_bits;

void reset_svga_data() {
    ext_port = 0;
    ext_saved_bits = 0;
}

namespace {

enum : uint16_t {
    VIDEO_SEGMENT = 0xA000,
    ROW_BYTES = 640,
    BIOS_SEGMENT = 0xC000,
    BIOS_EXT_PORT = 0x0010,  // offset of the word naming the extended port
    ET_SEGMENT_SELECT = 0x3CD,
    GC_INDEX = 0x3CE,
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

enum class bank_family : uint8_t { tseng, paradise, ati };

struct svga_mode {
    uint8_t bios_mode;
    uint8_t skipped;  // samples passed over at the top of each field
    uint8_t drawn;    // samples drawn per field, two rows each
    bank_family family;
};

// Mode 5Eh has 400 rows: the middle 200 samples of each field.
const svga_mode svga_modes[4] = {
    {0x2E, 0, 240, bank_family::tseng},
    {0x5E, 20, 200, bank_family::paradise},
    {0x5F, 0, 240, bank_family::paradise},
    {0x62, 0, 240, bank_family::ati},
};

// A bank register as one capture uses it.
struct bank_register {
    uint16_t port;
    uint8_t index;  // register index written at `port`; 0 for the byte-wide 3CDh
    uint8_t first;  // the value of bank 0
    uint8_t step;   // added for every further bank
};

bank_register bank_register_of(bank_family family) {
    switch (family) {
    case bank_family::tseng: return {ET_SEGMENT_SELECT, 0, ET_64K_SEGMENTS, ET_STEP};
    case bank_family::paradise: return {GC_INDEX, PR0A, 0, PARADISE_STEP};
    default: return {ext_port, ATI_BANK, ext_saved_bits, ATI_STEP};
    }
}

LUMI_INLINE void write_bank(const bank_register& bank, uint8_t value) {
    if (bank.index == 0) {
        port_out(bank.port, value);
    } else {
        port_out_word(bank.port, (uint16_t)(value << 8 | bank.index));
    }
}

// The ATI bank register shares B2h with other bits; they are read before
// the mode set and kept in every bank value.
void prepare_bank(bank_family family) {
    if (family != bank_family::ati) return;
    interrupts_off();
    ext_port = mem_read16(BIOS_SEGMENT, BIOS_EXT_PORT);
    port_out(ext_port, ATI_BANK);
    ext_saved_bits = (uint8_t)(port_in((uint16_t)(ext_port + 1)) & ATI_KEPT_BITS);
    interrupts_on();
}

void unlock_bank(bank_family family) {
    if (family == bank_family::paradise) port_out_word(GC_INDEX, (uint16_t)(PR5_UNLOCK << 8 | PR5));
}

// Leaves bank 0 selected; Paradise locked again, ATI's B2h cleared whole.
void finish_bank(bank_family family) {
    switch (family) {
    case bank_family::tseng:
        port_out(ET_SEGMENT_SELECT, ET_64K_SEGMENTS);
        break;
    case bank_family::paradise:
        port_out_word(GC_INDEX, PR0A);
        port_out_word(GC_INDEX, PR5);
        break;
    case bank_family::ati:
        port_out_word(ext_port, ATI_BANK);
        break;
    }
}

// One row down; a carry of the window offset begins the next bank.
LUMI_INLINE void next_row(uint16_t& offset, uint8_t& bank_value, const bank_register& bank) {
    uint16_t next = (uint16_t)(offset + ROW_BYTES);
    if (next < offset) {
        bank_value = (uint8_t)(bank_value + bank.step);
        write_bank(bank, bank_value);
    }
    offset = next;
}

// Draws the field that start_field has begun into column x.  An even
// column puts sample k on row 2k and repeats the last on the bottom row;
// an odd column puts it on row 2k + 1 and repeats the first on row 0.
// False when the signal was lost.
bool draw_column(uint16_t port, const svga_mode& mode, const bank_register& bank, uint16_t x, bool odd) {
    uint8_t bank_value = bank.first;
    write_bank(bank, bank_value);
    if (!skip_samples(port, mode.skipped)) return false;
    uint16_t offset = x;

    int16_t status = take_sample(port);
    if (status < 0) return false;
    uint8_t level = level_map[status & SAMPLE_BITS];
    mem_write8(VIDEO_SEGMENT, offset, level);
    if (odd) {
        offset = (uint16_t)(offset + ROW_BYTES);  // row 1: still far inside bank 0
        mem_write8(VIDEO_SEGMENT, offset, level);
    }
    if (!await_sample_end(port)) return false;

    for (uint8_t k = 1; k < mode.drawn; ++k) {
        status = take_sample(port);
        if (status < 0) return false;
        level = level_map[status & SAMPLE_BITS];
        uint8_t above = mem_read8(VIDEO_SEGMENT, offset);
        next_row(offset, bank_value, bank);
        mem_write8(VIDEO_SEGMENT, offset, (uint8_t)((uint8_t)(above + level) >> 1));
        next_row(offset, bank_value, bank);
        mem_write8(VIDEO_SEGMENT, offset, level);
        if (!await_sample_end(port)) return false;
    }
    // The bottom row lies in the bank of the row above it.
    if (!odd) mem_write8(VIDEO_SEGMENT, (uint16_t)(offset + ROW_BYTES), level);
    return true;
}

int16_t capture_svga(const svga_mode& mode) {
    prepare_bank(mode.family);
    set_video_mode(mode.bios_mode);
    load_gray_palette();
    int16_t code = align_capture();
    if (code == ERR_NONE) {
        uint16_t port = board_port;
        const bank_register bank = bank_register_of(mode.family);
        column_index = 0;
        unlock_bank(mode.family);
        code = ERR_NO_SIGNAL;
        for (;;) {
            if (start_field(port) != ERR_NONE) break;
            if (!draw_column(port, mode, bank, (uint16_t)column_index, false)) break;
            column_index = (int16_t)(column_index + 1);
            if (start_field(port) != ERR_NONE) break;
            if (!draw_column(port, mode, bank, (uint16_t)column_index, true)) break;
            column_index = (int16_t)(column_index + 1);
            speaker_tick();
            if (column_index == 640) {
                code = ERR_NONE;
                break;
            }
        }
        port_out((uint16_t)(port + 1), 0);
    }
    finish_bank(mode.family);
    interrupts_on();
    return code;
}

}  // namespace

int16_t capture_mode46() { return capture_svga(svga_modes[0]); }
int16_t capture_mode94() { return capture_svga(svga_modes[1]); }
int16_t capture_mode95() { return capture_svga(svga_modes[2]); }
int16_t capture_mode98() { return capture_svga(svga_modes[3]); }
