// Super VGA 640-column modes in 256 grays: mode 2Eh of Tseng Labs ET3000
// adapters, modes 5Eh and 5Fh of Paradise (Western Digital) adapters and
// mode 62h of ATI adapters.  One procedure serves the four; they differ in
// their rows of the mode table (common/modes.cpp: the BIOS mode, the
// adapter family, the height) and in the register that chooses which 64 KB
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
#include "common/modes.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/columns.h"
#include "render/pixels.h"
#include "render/render.h"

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

// A mode of fewer than 480 rows draws the middle samples of each field.
svga_mode svga_mode_of(const mode_row& row) {
    const uint8_t drawn = (uint8_t)(row.geometry.height / 2);
    return {row.bios_mode, (uint8_t)((COLUMN_SAMPLES - drawn) / 2), drawn, row.family};
}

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

int16_t capture_banked(const svga_mode& mode) {
    pixels::prepare_bank(mode.family);
    set_video_mode(mode.bios_mode);
    load_gray_palette();
    int16_t aligned = align_capture();
    if (aligned == ERR_NONE) pixels::unlock_bank(mode.family);
    const bank_register bank = pixels::bank_register_of(mode.family);
    return capture_columns<plan_of<capture_routine::svga>>(
        aligned, [&](uint16_t port, bool odd) { return draw_column(port, mode, bank, (uint16_t)board.column_index, odd); },
        [&] { pixels::finish_bank(mode.family); });
}

}  // namespace

// The row of /m's mode: the option check lets only the table's modes through.
int16_t capture_svga() { return capture_banked(svga_mode_of(*find_mode(settings.graphics_mode))); }
