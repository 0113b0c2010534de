#include "common/modes.h"

namespace {

using family = adapter_family;

constexpr uint8_t ALL_STYLES = styles_drawn_as(1, 2, 3, 4);
// One look-up pattern a level: only style 1's high-contrast levels differ.
constexpr uint8_t LEVELS_ONLY = styles_drawn_as(1, 2, 2, 2);
constexpr uint8_t BIOS = MODE_LISTED | MODE_SAVED;

}  // namespace

// Modes 5, 15 and 17 are not offered by /m; the PCX writer saves them all
// the same when the adapter is in one of them.  Mode 94 shows 400 rows: the
// middle 200 samples of each field.
constinit const mode_row mode_table[MODE_ROWS] = {
    {4, 0x04, family::vga, BIOS, styles_drawn_as(1, 2, 3, 3), capture_routine::mode4, {320, 200, 80, 2, 1}},
    {0, 0x05, family::vga, MODE_SAVED, ALL_STYLES, capture_routine::none, {320, 200, 80, 2, 1}},
    {6, 0x06, family::vga, BIOS, LEVELS_ONLY, capture_routine::mode6, {640, 200, 80, 1, 1}},
    {13, 0x0D, family::vga, BIOS, ALL_STYLES, capture_routine::mode13, {320, 200, 40, 1, 4}},
    {14, 0x0E, family::vga, BIOS, ALL_STYLES, capture_routine::mode14, {640, 200, 80, 1, 4}},
    {0, 0x0F, family::vga, MODE_SAVED, ALL_STYLES, capture_routine::none, {640, 350, 80, 1, 4}},
    {16, 0x10, family::vga, BIOS, ALL_STYLES, capture_routine::mode16, {640, 350, 80, 1, 4}},
    {0, 0x11, family::vga, MODE_SAVED, ALL_STYLES, capture_routine::none, {640, 480, 80, 1, 1}},
    {18, 0x12, family::vga, BIOS | MODE_GRAYS, LEVELS_ONLY, capture_routine::mode18, {640, 480, 80, 1, 4}},
    {19, 0x13, family::vga, BIOS | MODE_GRAYS, LEVELS_ONLY, capture_routine::mode19, {320, 200, 320, 8, 1}},
    {46, 0x2E, family::tseng, MODE_GRAYS, LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
    {94, 0x5E, family::paradise, MODE_GRAYS, LEVELS_ONLY, capture_routine::svga, {640, 400, 640, 8, 1}},
    {95, 0x5F, family::paradise, MODE_GRAYS, LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
    {98, 0x62, family::ati, MODE_GRAYS, LEVELS_ONLY, capture_routine::svga, {640, 480, 640, 8, 1}},
};

const mode_row* find_mode(int16_t option) {
    for (const mode_row& row : mode_table) {
        if (row.option == option && row.capture != capture_routine::none) return &row;
    }
    return 0;
}

const mode_row* find_bios_mode(uint8_t bios_mode) {
    for (const mode_row& row : mode_table) {
        if (row.bios_mode == bios_mode) return &row;
    }
    return 0;
}
