// Capture alignment: horizontal centering and the order of the fields.
#include "board/board.h"
#include "common/settings.h"
#include "platform/platform.h"


namespace {

// The operands widen to int before the subtraction, so 3 and 60 give -57 and then 57, with no
// wrap.
int16_t difference(uint8_t a, uint8_t b) {
    int16_t d = (int16_t)(a - b);
    return d < 0 ? (int16_t)-d : d;
}

// Consumes as many fields as column_index holds: 100 takes 52 columns in this loop, then eight
// groups of six fields.
int16_t align_fields(uint16_t port) {
    do {
        if (read_column(port) != ERR_NONE) return ERR_NO_SIGNAL;
        --board.column_index;
    } while (board.column_index > 48);
    do {
        for (int16_t i = 0; i < 5; ++i) {
            if (read_column(port) != ERR_NONE) return ERR_NO_SIGNAL;
        }
        // The sixth field passes unsampled. Six is even, so every group starts on the same field
        // parity and each sum keeps comparing the same kind of pair.
        if (start_field(port) != ERR_NONE) return ERR_NO_SIGNAL;
        const uint8_t* newest = column_buffer[0];
        const uint8_t* previous = column_buffer[1];
        const uint8_t* oldest = column_buffer[2];
        for (int16_t i = 20; i < 220; ++i) {
            board.field_sum_newer += difference(newest[i], previous[i - 1]);
            board.field_sum_older += difference(previous[i], oldest[i - 1]);
        }
        board.column_index = (int16_t)(board.column_index - 6);
    } while (board.column_index > 0);
    if (start_field(port) != ERR_NONE) return ERR_NO_SIGNAL;
    build_level_map(settings.display_style);
    // Equal sums also take the additional field, which moves the start of the capture to the other
    // parity.
    if (!(board.field_sum_newer > board.field_sum_older)) {
        if (read_column(port) != ERR_NONE) return ERR_NO_SIGNAL;
    }
    return ERR_NONE;
}

}  // namespace

// On success interrupts stay off and the caller must end with release_board; on failure they are
// on again.
int16_t align_capture() {
    int16_t code = detect_board();
    if (code != ERR_NONE) return code;
    // The graded curve lets the sums measure fine differences even when display style 1 would
    // leave only 0 and 63.
    build_level_map(3);
    board.column_index = settings.hcenter;
    board.field_sum_newer = 0;
    board.field_sum_older = 0;
    interrupts_off();
    const uint16_t port = settings.board_port;
    if (align_fields(port) != ERR_NONE) {
        release_board(port);
        return ERR_NO_SIGNAL;
    }
    return ERR_NONE;
}
