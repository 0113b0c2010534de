// Field start and column sampling.
#include "board/board.h"
#include "board/handshake.h"
#include "common/settings.h"
#include "platform/platform.h"

uint8_t column_buffer[3][COLUMN_SAMPLES];
uint8_t level_map[64];

// Raw samples run opposite to levels: raw 0 to 5 give 63, raw 16 gives 52 and raw 63 gives 0.
const uint8_t default_level_curve[64] = {
    63, 63, 63, 63, 63, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53,
    52, 50, 49, 48, 47, 46, 44, 43, 42, 41, 40, 38, 37, 36, 35, 34,
    32, 31, 30, 29, 28, 27, 26, 24, 23, 22, 21, 20, 19, 18, 17, 16,
    15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
};

namespace {
enum : uint8_t { SELECT_BRIGHTNESS = 1, SELECT_CONTRAST = 3 };
}

// Contrast goes out before the sync wait and brightness after it, each as a select on port + 1 and
// a value on port + 2.
int16_t start_field(uint16_t port) {
    port_out((uint16_t)(port + 1), SELECT_CONTRAST);
    port_out((uint16_t)(port + 2), settings.contrast);
    // Wait for a long sync pulse: one still low after the short wait.
    uint32_t budget = board.wait_limit;
    if (!port_wait_pulse(port, SYNC_BIT, board.short_delay_count, budget)) return ERR_NO_SIGNAL;
    port_out((uint16_t)(port + 1), SELECT_BRIGHTNESS);
    port_out((uint16_t)(port + 2), settings.brightness);
    busy_wait(board.long_delay_count);
    // Phases 0 and 1 both give one short wait; phase 3 gives three.
    int16_t phase_waits = settings.capture_phase < 1 ? 1 : settings.capture_phase;
    for (int16_t i = 0; i < phase_waits; ++i) busy_wait(board.short_delay_count);
    // The skip sets the first sample a column keeps: a vcenter of 15 passes over fifteen.
    if (!skip_samples(port, settings.vcenter < 1 ? 1 : settings.vcenter)) return ERR_NO_SIGNAL;
    return ERR_NONE;
}

// The rows shift sample by sample, so a signal lost midway leaves only the front of the buffers
// shifted.
int16_t read_column(uint16_t port) {
    if (start_field(port) != ERR_NONE) return ERR_NO_SIGNAL;
    uint8_t* newest = column_buffer[0];
    uint8_t* previous = column_buffer[1];
    uint8_t* oldest = column_buffer[2];
    for (int16_t i = 0; i < COLUMN_SAMPLES; ++i) {
        int16_t status = take_sample(port);
        if (status < 0) return ERR_NO_SIGNAL;
        // The oldest row is written first, because the next line overwrites the value it needs.
        oldest[i] = previous[i];
        previous[i] = newest[i];
        newest[i] = level_map[status & SAMPLE_BITS];
        // Without this wait the next pass could find the ready bit still 0 and take the same
        // sample twice.
        if (!await_sample_end(port)) return ERR_NO_SIGNAL;
    }
    return ERR_NONE;
}

// Style 1 splits at 32, so raw 31 becomes 63 and raw 32 becomes 0. Other values, 0 and 3 included,
// share the default curve.
void build_level_map(uint8_t style) {
    for (uint8_t s = 0; s < 64; ++s) {
        level_map[s] = style == 1 ? (s < 32 ? 63 : 0) : default_level_curve[s];
    }
}

void release_board(uint16_t port) {
    port_out((uint16_t)(port + 1), 0);
    interrupts_on();
}
