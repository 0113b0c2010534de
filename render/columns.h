// The column loop of the captures that draw two columns a pass, the first at
// an even x and the second at the next odd x, under a one-pixel mask (modes
// 6, 13, 14, 16 and 18): field starts, the mask stepping one pixel a column
// and wrapping after the pass, the speaker tick, and the ending.
#pragma once

#include <stdint.h>

#include "board/board.h"
#include "common/inline.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "render/render.h"

// `aligned` is the result of align_capture.  Each column begins with
// `fields_per_column` field starts (the column is drawn from the last);
// `lead_field` lets one field pass before the first pass.  `draw(second)`
// draws the column of column_index, the second of its pass when `second`,
// and returns false when the signal was lost.  Returns 0, or ERR_NO_SIGNAL
// (or the alignment's code, with interrupts unmasked and no port written).
template <typename DrawColumn>
LUMI_INLINE int16_t capture_column_pairs(int16_t aligned, int16_t fields_per_column, bool lead_field, DrawColumn draw) {
    if (aligned != ERR_NONE) {
        interrupts_on();
        return aligned;
    }
    uint16_t port = board_port;
    int16_t code = ERR_NO_SIGNAL;
    if (lead_field && start_field(port) != ERR_NONE) goto done;
    pixel_mask = 0x80;
    column_index = 0;
    for (;;) {
        for (int16_t half = 0; half < 2; ++half) {
            for (int16_t f = 0; f < fields_per_column; ++f) {
                if (start_field(port) != ERR_NONE) goto done;
            }
            if (!draw(half == 1)) goto done;
            column_index = (int16_t)(column_index + fields_per_column);
            pixel_mask = (uint8_t)(pixel_mask >> 1);
        }
        if (pixel_mask == 0) pixel_mask = 0x80;
        speaker_tick();
        if (column_index == 640) {
            code = ERR_NONE;
            break;
        }
    }
done:
    release_board();
    return code;
}
