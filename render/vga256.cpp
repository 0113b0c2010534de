// VGA 320x200 in 256 grays (BIOS mode 13h), and the gray palette of every
// 256-colour mode.
#include "board/board.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {
enum : uint16_t { ROW_BYTES = 320 };
}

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
    int16_t code = align_capture();
    if (code != ERR_NONE) return code;
    uint16_t port = settings.board_port;
    board.column_index = 0;
    do {
        if (read_column(port) != ERR_NONE) break;
        uint16_t x = (uint16_t)(board.column_index >> 1);
        if (start_field(port) != ERR_NONE) break;
        const uint8_t* column = column_buffer[0] + 20;
        uint16_t offset = x;
        for (uint16_t y = 0; y < 200; ++y, offset = (uint16_t)(offset + ROW_BYTES)) {
            pixels::byte_draw(offset, column[y]);
        }
        speaker_tick();
        board.column_index = (int16_t)(board.column_index + 2);
    } while (board.column_index != 640);
    code = board.column_index == 640 ? ERR_NONE : ERR_NO_SIGNAL;
    interrupts_on();
    port_out((uint16_t)(port + 1), 0);
    return code;
}
