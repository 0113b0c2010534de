// CGA 320x200 in four colours (BIOS mode 4) and 640x200 in two (mode 6),
// drawn straight into the interleaved video memory at B800h.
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
    SKIPPED_LINES = 20,
    ROWS = 200,
};

using pixels::cga_draw;
using pixels::cga_row_offset;

// One mode-4 column, rows 0 to 199 from samples 20 to 219.  False when the
// signal was lost.
LUMI_INLINE bool mode4_column(uint16_t port, uint16_t column, uint8_t mask) {
    if (!skip_samples(port, SKIPPED_LINES)) return false;
    for (uint16_t y = 0; y < ROWS; ++y) {
        int16_t status = take_sample(port);
        if (status < 0) return false;
        cga_draw(cga_row_offset(y, column), render_table[64 * (y & 3) + level_map[status & SAMPLE_BITS]], mask);
        if (!await_sample_end(port)) return false;
    }
    return true;
}

// One mode-6 column.  The first column of a pass draws samples 20 to 219;
// the second draws the mean of samples 20 + y and 21 + y, half a line lower.
LUMI_INLINE bool mode6_column(uint16_t port, uint16_t column, uint8_t mask, bool between_lines) {
    if (!skip_samples(port, SKIPPED_LINES)) return false;
    uint8_t previous = 0;
    if (between_lines) {
        int16_t status = take_sample(port);
        if (status < 0) return false;
        previous = (uint8_t)(status & SAMPLE_BITS);
        if (!await_sample_end(port)) return false;
    }
    for (uint16_t y = 0; y < ROWS; ++y) {
        int16_t status = take_sample(port);
        if (status < 0) return false;
        uint8_t raw = (uint8_t)(status & SAMPLE_BITS);
        uint8_t value = between_lines ? (uint8_t)((raw + previous) >> 1) : raw;
        previous = raw;
        cga_draw(cga_row_offset(y, column), cga6_dither[64 * (y & 7) + level_map[value]], mask);
        if (!await_sample_end(port)) return false;
    }
    return true;
}

}  // namespace

int16_t capture_mode4() {
    const uint8_t* patterns = settings.display_style == 3 || settings.display_style == 4 ? cga4_solid : cga4_dither;
    for (uint16_t i = 0; i < 256; ++i) render_table[i] = patterns[i];
    set_video_mode(4);
    return capture_columns<plan_of<capture_routine::mode4>>(align_capture(), [](uint16_t port, bool) {
        return mode4_column(port, (uint16_t)(board.column_index >> 3), render.pixel_mask);
    });
}

int16_t capture_mode6() {
    set_video_mode(6);
    return capture_columns<plan_of<capture_routine::mode6>>(align_capture(), [](uint16_t, bool second) {
        return mode6_column(settings.board_port, (uint16_t)(board.column_index >> 3), render.pixel_mask, second);
    });
}
