// VGA 320x200 in 256 grays (BIOS mode 13h), and the gray palette of every
// 256-colour mode.
#include "board/board.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/columns.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {
enum : uint16_t { ROW_BYTES = 320 };

// Rows 0 to 199 of the column of column_index from samples 20 to 219 of
// column_buffer[0].  Not inlined: one call a column.
__attribute__((noinline)) void draw_buffered_column() {
    const uint8_t* column = column_buffer[0] + 20;
    uint16_t offset = (uint16_t)(board.column_index >> 1);
    for (uint16_t y = 0; y < 200; ++y, offset = (uint16_t)(offset + ROW_BYTES)) {
        pixels::byte_draw(offset, column[y]);
    }
}
}  // namespace

void load_gray_palette() {
    // The first 768 bytes of render_table serve as the DAC buffer; entries
    // 64 to 255 stay zero (black).
    for (uint8_t i = 0; i < 64; ++i) {
        render_table[3 * i] = i;
        render_table[3 * i + 1] = i;
        render_table[3 * i + 2] = i;
    }
    video_regs regs = {0x1012, 0, 256, 0, render_table};
    video_bios(regs);
}

int16_t capture_mode19() {
    set_video_mode(0x13);
    load_gray_palette();
    // The column is read from the first of its two fields and drawn once the
    // second has begun.
    return capture_columns<plan_of<capture_routine::mode19>>(align_capture(), [](uint16_t, bool) {
        draw_buffered_column();
        return true;
    });
}
