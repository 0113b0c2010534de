// The look-ups in the mode table (common/modes.h): the row /m selects, and
// the row of a BIOS mode, which the PCX writer reads the geometry from.
#include "common/modes.h"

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
