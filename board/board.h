// The digitizer board interface: detection and speed calibration, field
// start and column sampling, capture alignment and automatic calibration.
#pragma once

#include <stdint.h>

// Status port bits.
enum : uint8_t {
    READY_BIT = 0x80,  // 0 while a sample is ready
    SYNC_BIT = 0x40,   // 0 during a sync pulse
    SAMPLE_BITS = 0x3F,
};

enum : uint16_t { PROBE_FAILED = 1024 };

// The ports detection probes for the card, in its order: three preferred
// ones, then two ranges in steps of PROBE_STEP.
inline constexpr uint16_t PREFERRED_PORTS[3] = {0x220, 0x230, 0x240};
inline constexpr uint16_t PROBED_RANGES[2][2] = {{0x100, 0x1EC}, {0x200, 0x3AC}};
enum : uint16_t { PROBE_STEP = 4 };

enum { COLUMN_SAMPLES = 240 };

// The board interface's program-wide values.
struct board_state {
    // Detection and speed calibration: the measuring units of four tick
    // periods and the two busy-wait counts made from them; the status polls
    // in three tick periods, and the poll passes after which a wait on the
    // sync or ready bit gives up.
    uint32_t speed_count;
    uint32_t long_delay_count;
    uint32_t short_delay_count;
    uint32_t poll_count;
    uint32_t wait_limit;
    // The fields a capture has consumed: the picture column the card samples.
    int16_t column_index;
    // Capture alignment: the differences of the newer and the older field.
    int32_t field_sum_newer;
    int32_t field_sum_older;
    // Whether the latest detection found the card.  While the port search
    // runs, settings.board_port holds each candidate in turn, so the port
    // alone does not say that a card is there: this does.  Cleared when a
    // detection begins.
    bool card_found;
};

inline constexpr board_state BOARD_DEFAULTS = {
    .speed_count = 0,
    .long_delay_count = 0,
    .short_delay_count = 1,
    .poll_count = 0,
    .wait_limit = 1,
    .column_index = 0,
    .field_sum_newer = 0,
    .field_sum_older = 0,
    .card_found = false,
};

extern board_state board;

void compute_delay_counts();  // from speed_count
void compute_wait_limit();    // from poll_count
int16_t detect_board();
uint16_t probe_port(uint16_t port);

// Field start and column sampling: buffers, zero at start.
extern uint8_t column_buffer[3][COLUMN_SAMPLES];  // newest, previous, oldest
extern uint8_t level_map[64];
extern const uint8_t default_level_curve[64];

// The routines that speak to the card take its port as their argument:
// the caller reads settings.board_port once, after the detection, and keeps
// it in a register through its loops.
int16_t start_field(uint16_t port);   // ERR_NONE, or ERR_NO_SIGNAL when the signal is lost
int16_t read_column(uint16_t port);   // likewise
void build_level_map(uint8_t style);

// Capture alignment.
int16_t align_capture();

// Ends a capture or calibration that found the board at `port`: 0 to the
// select port, interrupts unmasked.
void release_board(uint16_t port);

// Automatic calibration.
int16_t auto_calibrate();
void speaker_tick();

void reset_board_data();
