// Automatic brightness and contrast calibration, and the speaker click.
#include "board/board.h"
#include "common/settings.h"
#include "platform/platform.h"

namespace {

enum : uint16_t { SPEAKER_PORT = 0x61 };

int16_t calibrate_passes(uint16_t port) {
    board.column_index = 0;
    do {
        if (read_column(port) != ERR_NONE) return ERR_NO_SIGNAL;
        if (start_field(port) != ERR_NONE) return ERR_NO_SIGNAL;
        uint8_t lowest = 63, highest = 0;
        for (int16_t i = 20; i < 220; ++i) {
            uint8_t level = column_buffer[0][i];
            if (level < lowest) lowest = level;
            if (level > highest) highest = level;
        }
        if (lowest == 0 && highest == 63) {
            if (settings.contrast != 255) ++settings.contrast;
        } else if (lowest == 0) {
            if (settings.brightness != 254) settings.brightness = (uint8_t)(settings.brightness + 2);
        } else if (highest == 63) {
            if (settings.brightness != 0) settings.brightness = (uint8_t)(settings.brightness - 2);
        } else {
            if (settings.contrast != 0) --settings.contrast;
        }
        speaker_tick();
        board.column_index = (int16_t)(board.column_index + 4);
    } while (board.column_index != 640);
    return ERR_NONE;
}

}  // namespace

// A calibration that loses the signal once its detection has found the
// card changes nothing the user sees: brightness, contrast and the board's
// port go back to what they were before it (the port a previous
// calibration found, or 0), so the summary screen shows the user's settings
// and not the half-way values of the loop.  A detection that finds no card
// has changed neither brightness nor contrast, and it leaves the port 0:
// no card answers now, whatever an earlier calibration found.
int16_t auto_calibrate() {
    const uint8_t kept_brightness = settings.brightness;
    const uint8_t kept_contrast = settings.contrast;
    const uint16_t kept_port = settings.board_port;
    int16_t code = align_capture();
    if (code == ERR_NONE) {
        uint16_t port = settings.board_port;
        code = start_field(port);
        if (code == ERR_NONE) {
            build_level_map(0);
            settings.contrast = DEFAULT_SETTINGS.contrast;
            settings.brightness = DEFAULT_SETTINGS.brightness;
            interrupts_off();
            code = calibrate_passes(port);
        }
        release_board(port);
    }
    if (code != ERR_NONE) {
        settings.brightness = kept_brightness;
        settings.contrast = kept_contrast;
        if (board.card_found) settings.board_port = kept_port;
    }
    return code;
}

void speaker_tick() {
    if (settings.calibrating != 1) return;
    uint8_t value = port_in(SPEAKER_PORT) & (uint8_t)~3u;
    value = (uint8_t)(value | (((board.column_index >> 4) & 1) << 1));
    port_out(SPEAKER_PORT, value);
}

void reset_board_data() {
    board = BOARD_DEFAULTS;
    for (auto& row : column_buffer) {
        for (uint8_t& level : row) level = 0;
    }
    for (uint8_t& level : level_map) level = 0;
}
