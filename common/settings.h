// The program-wide floor of the core: the settings record with its
// defaults, the error codes and the texts that name them.  Every subsystem
// reads the settings from here; only the driver's option scan, the
// detection and the calibration write them.
#pragma once

#include <stdint.h>

// Error codes: indexes into error_messages.
enum : int16_t {
    ERR_NONE = 0,
    ERR_NO_SIGNAL = 1,
    ERR_INVALID_VALUE = 2,
};

// The settings record.  board_port is the port of the card that the last
// detection found (0: none); it is the one place that holds it.  The
// detection and the calibration write it, and the routines that speak to
// the card take the port as their argument from the one that read it.
struct settings_record {
    int16_t graphics_mode;
    uint8_t brightness;
    uint8_t contrast;
    int16_t hcenter;
    int16_t vcenter;
    int16_t capture_phase;
    uint8_t display_style;
    uint8_t calibrating;
    uint16_t board_port;
};

// The values of a fresh start of the program.  The usage text prints them
// (a test holds its numbers to these), and the automatic calibration starts
// from their brightness and contrast.
inline constexpr settings_record DEFAULT_SETTINGS = {
    .graphics_mode = 19,
    .brightness = 128,
    .contrast = 192,
    .hcenter = 100,
    .vcenter = 15,
    .capture_phase = 0,
    .display_style = 2,
    .calibrating = 0,
    .board_port = 0,
};

extern settings_record settings;

extern const char* const error_messages[3];
extern const char* const style_names[5];
