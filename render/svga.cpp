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
#include "render/columns.h"
#include "render/pixels.h"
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

enum : uint16_t { ROW_BYTES = 640 };

using pixels::bank_family;
using pixels::bank_register;
using pixels::byte_draw;
using pixels::byte_read;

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

// One row down; a carry of the window offset begins the next bank.
LUMI_INLINE void next_row(uint16_t& offset, uint8_t& bank_value, const bank_register& bank) {
    pixels::bank_step(offset, ROW_BYTES, bank_value, bank);
}

// Draws the field that start_field has begun into column x.  An even
// column puts sample k on row 2k and repeats the last on the bottom row;
// an odd column puts it on row 2k + 1 and repeats the first on row 0.
// False when the signal was lost.  Not inlined: one call a column.
__attribute__((noinline)) bool draw_column(uint16_t port, const svga_mode& mode, const bank_register& bank, uint16_t x, bool odd) {
    uint8_t bank_value = bank.first;
    pixels::write_bank(bank, bank_value);
    if (!skip_samples(port, mode.skipped)) return false;
    uint16_t offset = x;

    int16_t status = take_sample(port);
    if (status < 0) return false;
    uint8_t level = level_map[status & SAMPLE_BITS];
    byte_draw(offset, level);
    if (odd) {
        offset = (uint16_t)(offset + ROW_BYTES);  // row 1: still far inside bank 0
        byte_draw(offset, level);
    }
    if (!await_sample_end(port)) return false;

    for (uint8_t k = 1; k < mode.drawn; ++k) {
        status = take_sample(port);
        if (status < 0) return false;
        level = level_map[status & SAMPLE_BITS];
        uint8_t above = byte_read(offset);
        next_row(offset, bank_value, bank);
        byte_draw(offset, (uint8_t)((uint8_t)(above + level) >> 1));
        next_row(offset, bank_value, bank);
        byte_draw(offset, level);
        if (!await_sample_end(port)) return false;
    }
    // The bottom row lies in the bank of the row above it.
    if (!odd) byte_draw((uint16_t)(offset + ROW_BYTES), level);
    return true;
}

int16_t capture_svga(const svga_mode& mode) {
    pixels::prepare_bank(mode.family);
    set_video_mode(mode.bios_mode);
    load_gray_palette();
    int16_t aligned = align_capture();
    if (aligned == ERR_NONE) pixels::unlock_bank(mode.family);
    const bank_register bank = pixels::bank_register_of(mode.family);
    return capture_columns<plans::svga>(
        aligned, [&](uint16_t port, bool odd) { return draw_column(port, mode, bank, (uint16_t)column_index, odd); },
        [&] { pixels::finish_bank(mode.family); });
}

}  // namespace

int16_t capture_mode46() { return capture_svga(svga_modes[0]); }
int16_t capture_mode94() { return capture_svga(svga_modes[1]); }
int16_t capture_mode95() { return capture_svga(svga_modes[2]); }
int16_t capture_mode98() { return capture_svga(svga_modes[3]); }
