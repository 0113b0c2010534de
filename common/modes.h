// The graphics modes of the program, one row each: what /m accepts, which
// BIOS mode and capture routine a number stands for, the adapter family it
// needs, the layout of its picture and how the display styles show in it.
// The option check, the dispatch, the Super VGA renderer, the PCX writer
// and the tools around the program (lumisim's adapter choice and --modes
// listing, the conformance harness, the gallery) all read this table.
#pragma once

#include <stdint.h>

// The layout of a mode's picture in video memory, as the PCX writer reads
// it back.
struct screen_geometry {
    uint16_t width;
    uint16_t height;
    uint16_t bytes_per_line;
    uint8_t bits_per_pixel;
    uint8_t planes;
};

// The display adapter a mode needs: any VGA (which has the CGA and EGA
// modes too), or the Super VGA family whose BIOS has the mode.
enum class adapter_family : uint8_t { vga, tseng, paradise, ati };

enum : uint8_t {
    MODE_LISTED = 1,  // named in the usage text
    MODE_SAVED = 2,   // the PCX writer saves it
    MODE_GRAYS = 4,   // drawn in grays
};

// The capture routine of a mode, by name: render/ owns the routines and
// the dispatch from these names to them (render/dispatch.cpp), so that
// this floor needs nothing from above it, and the dispatch is a switch of
// direct calls, which the DOS program's link inlines as it did before the
// table.
enum class capture_routine : uint8_t {
    none,  // /m does not offer the mode
    mode4,
    mode6,
    mode13,
    mode14,
    mode16,
    mode18,
    mode19,
    svga,  // the four Super VGA modes: one procedure reads its row
};

struct mode_row {
    uint8_t option;          // the /m number; 0 for a BIOS mode only the PCX writer knows
    uint8_t bios_mode;
    adapter_family family;
    uint8_t flags;           // MODE_LISTED, MODE_SAVED, MODE_GRAYS
    uint8_t styles;          // see drawn_style
    capture_routine capture;
    screen_geometry geometry;
};

// Styles 1 to 4 drawn as styles a to d, two bits each.
constexpr uint8_t styles_drawn_as(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint8_t)((a - 1) | (b - 1) << 2 | (c - 1) << 4 | (d - 1) << 6);
}

// The display style (1 to 4) whose picture `style` gives in the mode: a
// mode with fewer ways to show a level draws some styles as another.
inline uint8_t drawn_style(const mode_row& row, uint8_t style) {
    return (uint8_t)(((row.styles >> (2 * (style - 1))) & 3) + 1);
}

// The ways the styles draw that most modes share: each style its own, or
// one look-up pattern a level, where only style 1's high-contrast levels
// differ.  The standard modes of the BIOS that /m offers are named in the
// usage text and saved.
inline constexpr uint8_t STYLES_ALL = styles_drawn_as(1, 2, 3, 4);
inline constexpr uint8_t STYLES_LEVELS_ONLY = styles_drawn_as(1, 2, 2, 2);
inline constexpr uint8_t MODE_BIOS = MODE_LISTED | MODE_SAVED;

// Modes 5, 15 and 17 are not offered by /m; the PCX writer saves them all
// the same when the adapter is in one of them.  Mode 94 shows 400 rows: the
// middle 200 samples of each field.
//
// The table stands in this header so that the floors above can check it as
// they compile (render/columns.h: every capture routine of it has a column
// plan); the program keeps one copy of it.
inline constexpr mode_row mode_table[] = {
    {4, 0x04, adapter_family::vga, MODE_BIOS, styles_drawn_as(1, 2, 3, 3), capture_routine::mode4, {320, 200, 80, 2, 1}},
    {0, 0x05, adapter_family::vga, MODE_SAVED, STYLES_ALL, capture_routine::none, {320, 200, 80, 2, 1}},
    {6, 0x06, adapter_family::vga, MODE_BIOS, STYLES_LEVELS_ONLY, capture_routine::mode6, {640, 200, 80, 1, 1}},
    {13, 0x0D, adapter_family::vga, MODE_BIOS, STYLES_ALL, capture_routine::mode13, {320, 200, 40, 1, 4}},
    {14, 0x0E, adapter_family::vga, MODE_BIOS, STYLES_ALL, capture_routine::mode14, {640, 200, 80, 1, 4}},
    {0, 0x0F, adapter_family::vga, MODE_SAVED, STYLES_ALL, capture_routine::none, {640, 350, 80, 1, 4}},
    {16, 0x10, adapter_family::vga, MODE_BIOS, STYLES_ALL, capture_routine::mode16, {640, 350, 80, 1, 4}},
    {0, 0x11, adapter_family::vga, MODE_SAVED, STYLES_ALL, capture_routine::none, {640, 480, 80, 1, 1}},
    {18, 0x12, adapter_family::vga, MODE_BIOS | MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::mode18, {640, 480, 80, 1, 4}},
    {19, 0x13, adapter_family::vga, MODE_BIOS | MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::mode19, {320, 200, 320, 8, 1}},
    {46, 0x2E, adapter_family::tseng, MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
    {94, 0x5E, adapter_family::paradise, MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::svga, {640, 400, 640, 8, 1}},
    {95, 0x5F, adapter_family::paradise, MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
    {98, 0x62, adapter_family::ati, MODE_GRAYS, STYLES_LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
};

// The row that /m `option` selects, or null when /m refuses the number.
const mode_row* find_mode(int16_t option);
// The row of a BIOS mode, or null.
const mode_row* find_bios_mode(uint8_t bios_mode);
