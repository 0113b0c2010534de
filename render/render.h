// The live capture renderers: one capture-and-draw routine per graphics
// mode, the display-style tables and the palettes they load.
#pragma once

#include <stdint.h>

#include "common/modes.h"

extern uint8_t render_table[1024];

// The renderers' program-wide values: the bits of the current column's pixel
// in its video memory byte; the ATI adapter's extended register port, as
// its video BIOS names it, and the bits of its bank register B2h kept across
// bank changes (set by the Super VGA capture).
struct render_state {
    uint8_t pixel_mask;
    uint16_t ext_port;
    uint8_t ext_saved_bits;
};

inline constexpr render_state RENDER_DEFAULTS = {.pixel_mask = 0, .ext_port = 0, .ext_saved_bits = 0};

extern render_state render;

// Display-style tables.
extern const uint8_t ega_high_contrast[64];
extern const uint8_t ega_dither[1024];
extern const uint8_t ega_solid_grays[64];
extern const uint8_t ega_false_color[64];
extern const uint8_t cga4_dither[256];
extern const uint8_t cga4_solid[256];
extern const uint8_t cga6_dither[512];
void build_style_table();

// Palettes.
extern const uint8_t mode18_palette_regs[17];
extern const uint8_t mode18_dac[48];
void load_mode18_palette();
void load_gray_palette();

// The capture routines that the mode table names (common/modes.h): 0, or
// ERR_NO_SIGNAL.  capture_svga serves the four Super VGA modes and takes
// its row from settings.graphics_mode.
int16_t capture_mode4();
int16_t capture_mode6();
int16_t capture_mode13();
int16_t capture_mode14();
int16_t capture_mode16();
int16_t capture_mode18();
int16_t capture_mode19();
int16_t capture_svga();

// Runs the capture routine of a row.
int16_t run_capture(capture_routine routine);

void reset_render_data();
