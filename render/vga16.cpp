// VGA 640x480 in 16 grays (BIOS mode 12h), drawn in write mode 2 through
// the graphics controller.  Each field gives one column of 240 samples, two
// screen rows a sample; the rows between samples take the mean of their
// neighbours' colours.
#include "board/board.h"
#include "board/handshake.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/columns.h"
#include "render/pixels.h"
#include "render/render.h"

// Palette registers 0 to 15 name the DAC registers of the same number; the
// border is black.
const uint8_t mode18_palette_regs[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};

// DAC registers 0 to 15: a gray ramp, four steps apart up to 12 and five
// from there, so that 15 is full white.
const uint8_t mode18_dac[48] = {
    0,  0,  0,  4,  4,  4,  8,  8,  8,  12, 12, 12, 16, 16, 16, 20, 20, 20, 24, 24, 24, 28, 28, 28,
    32, 32, 32, 36, 36, 36, 40, 40, 40, 44, 44, 44, 48, 48, 48, 53, 53, 53, 58, 58, 58, 63, 63, 63,
};

void load_mode18_palette() {
    video_regs registers = {0x1002, 0, 0, 0, const_cast<uint8_t*>(mode18_palette_regs)};
    video_bios(registers);
    video_regs dac = {0x1012, 0, 16, 0, const_cast<uint8_t*>(mode18_dac)};
    video_bios(dac);
}

namespace {

enum : uint16_t { ROW_BYTES = 80 };

using pixels::planar_draw;

// One column of 480 rows from 240 samples.  The first column of a pass puts
// sample k on row 2k (row 479 repeats row 478); the second puts it on row
// 2k + 1 (rows 0 and 1 both from sample 0).
LUMI_INLINE bool draw_column(uint16_t port, uint16_t x, bool second) {
    uint16_t offset = (uint16_t)(x >> 3);

    int16_t status = take_sample(port);
    if (status < 0) return false;
    uint16_t previous = (uint16_t)(level_map[status & SAMPLE_BITS] >> 2);
    planar_draw(offset, (uint8_t)previous);
    offset = (uint16_t)(offset + ROW_BYTES);
    if (second) {
        planar_draw(offset, (uint8_t)previous);
        offset = (uint16_t)(offset + ROW_BYTES);
    }
    if (!await_sample_end(port)) return false;

    for (uint16_t k = 1; k < COLUMN_SAMPLES; ++k) {
        status = take_sample(port);
        if (status < 0) return false;
        uint16_t colour = (uint16_t)(level_map[status & SAMPLE_BITS] >> 2);
        planar_draw(offset, (uint8_t)((previous + colour) >> 1));
        offset = (uint16_t)(offset + ROW_BYTES);
        planar_draw(offset, (uint8_t)colour);
        offset = (uint16_t)(offset + ROW_BYTES);
        previous = colour;
        if (!await_sample_end(port)) return false;
    }
    if (!second) planar_draw(offset, (uint8_t)previous);
    return true;
}

}  // namespace

int16_t capture_mode18() {
    set_video_mode(0x12);
    pixels::planar_begin();
    load_mode18_palette();
    return capture_columns<plan_of<capture_routine::mode18>>(align_capture(), [](uint16_t, bool second) {
        pixels::planar_set_mask(render.pixel_mask);
        return draw_column(settings.board_port, (uint16_t)board.column_index, second);
    });
}
