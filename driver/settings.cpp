/*
 * Gives the driver's global settings their start values and defines two constant text tables.
 */
#include "driver/driver.h"

int16_t graphics_mode = 19;
uint8_t brightness = 128;
uint8_t contrast = 192;
int16_t hcenter = 100;
int16_t vcenter = 15;
int16_t capture_phase = 0;
uint8_t display_style = 2;
uint8_t calibrating = 0;
uint16_t board_port = 0;

// Const globals have internal linkage in C++ unless an earlier declaration makes them extern.
const char* const error_messages[3] = {
    "No error",
    "No Video Signal Detected",
    "Invalid Value",
};

const char* const style_names[5] = {
    "  ",
    "High Contrast",
    "Dithered",
    "Solid Grays",
    "False Color",
};
