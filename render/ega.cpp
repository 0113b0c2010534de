// The 16-colour EGA modes: 320x200 (BIOS mode 0Dh), 640x200 (0Eh) and
// 640x350 (10h), drawn in write mode 2 through the graphics controller.
// Every pixel's colour is one look-up in render_table by raw sample and by
// its place in the 4 x 4 dither cell.
#include "board/board.h"
#include "board/handshake.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/columns.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {

enum : uint16_t {
    SKIPPED_LINES = 20,      // modes 13 and 14
    MODE16_SKIPPED = 32,
    MODE16_SAMPLES = 175,
};

using pixels::planar_draw;
using pixels::planar_set_mask;

// Set-up shared by the three modes, up to the alignment.
int16_t begin_capture(uint16_t mode) {
    build_style_table();
    set_video_mode(mode);
    pixels::planar_begin();
    return align_capture();
}

// The 256-byte block of render_table for pixel column x.
LUMI_INLINE const uint8_t* column_patterns(uint16_t x) { return render_table + 256 * (x & 3); }

// 200 rows of `row_bytes` from samples 20 to 219; with `between_lines` each
// row shows the mean of samples 20 + y and 21 + y.
LUMI_INLINE bool draw_200_rows(uint16_t port, uint16_t x, uint16_t row_bytes, bool between_lines) {
    if (!skip_samples(port, SKIPPED_LINES)) return false;
    const uint8_t* patterns = column_patterns(x);
    uint16_t offset = (uint16_t)(x >> 3);
    uint8_t previous = 0;
    if (between_lines) {
        int16_t status = take_sample(port);
        if (status < 0) return false;
        previous = (uint8_t)(status & SAMPLE_BITS);
        if (!await_sample_end(port)) return false;
    }
    for (uint16_t y = 0; y < 200; ++y, offset = (uint16_t)(offset + row_bytes)) {
        int16_t status = take_sample(port);
        if (status < 0) return false;
        uint8_t raw = (uint8_t)(status & SAMPLE_BITS);
        uint8_t value = between_lines ? (uint8_t)((raw + previous) >> 1) : raw;
        previous = raw;
        planar_draw(offset, patterns[64 * (y & 3) + value]);
        if (!await_sample_end(port)) return false;
    }
    return true;
}

// Mode 16: 350 rows from samples 32 to 206, two rows a sample; the rows
// between samples take the mean of their neighbours.  The second column of a
// pass lies one row lower than the first.
LUMI_INLINE bool draw_350_rows(uint16_t port, uint16_t x, bool second) {
    enum : uint16_t { ROW_BYTES = 80 };
    if (!skip_samples(port, MODE16_SKIPPED)) return false;
    const uint8_t* patterns = column_patterns(x);
    uint16_t offset = (uint16_t)(x >> 3);

    int16_t status = take_sample(port);
    if (status < 0) return false;
    uint8_t previous = (uint8_t)(status & SAMPLE_BITS);
    planar_draw(offset, patterns[previous]);  // row 0
    offset = (uint16_t)(offset + ROW_BYTES);
    uint16_t y = 1;
    if (second) {
        planar_draw(offset, patterns[64 + previous]);  // row 1
        offset = (uint16_t)(offset + ROW_BYTES);
        y = 2;
    }
    if (!await_sample_end(port)) return false;

    for (uint16_t k = 1; k < MODE16_SAMPLES; ++k) {
        status = take_sample(port);
        if (status < 0) return false;
        uint8_t raw = (uint8_t)(status & SAMPLE_BITS);
        planar_draw(offset, patterns[64 * (y & 3) + ((raw + previous) >> 1)]);
        offset = (uint16_t)(offset + ROW_BYTES);
        ++y;
        planar_draw(offset, patterns[64 * (y & 3) + raw]);
        offset = (uint16_t)(offset + ROW_BYTES);
        ++y;
        previous = raw;
        if (!await_sample_end(port)) return false;
    }
    if (!second) planar_draw(offset, patterns[64 * (y & 3) + previous]);  // row 349 repeats row 348
    return true;
}

}  // namespace

int16_t capture_mode13() {
    enum : uint16_t { ROW_BYTES = 40 };
    return capture_columns<plan_of<capture_routine::mode13>>(begin_capture(0x0D), [](uint16_t, bool) {
        planar_set_mask(render.pixel_mask);
        return draw_200_rows(settings.board_port, (uint16_t)(board.column_index >> 1), ROW_BYTES, false);
    });
}

int16_t capture_mode14() {
    enum : uint16_t { ROW_BYTES = 80 };
    return capture_columns<plan_of<capture_routine::mode14>>(begin_capture(0x0E), [](uint16_t, bool second) {
        planar_set_mask(render.pixel_mask);
        return draw_200_rows(settings.board_port, (uint16_t)board.column_index, ROW_BYTES, second);
    });
}

int16_t capture_mode16() {
    return capture_columns<plan_of<capture_routine::mode16>>(begin_capture(0x10), [](uint16_t, bool second) {
        planar_set_mask(render.pixel_mask);
        return draw_350_rows(settings.board_port, (uint16_t)board.column_index, second);
    });
}
