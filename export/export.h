// Image export: screen geometry, palette capture and the PCX writer.
#pragma once

#include <stdint.h>

#include "common/modes.h"  // screen_geometry

extern uint8_t palette_buffer[768];
extern const uint8_t standard_colors[48];
extern uint8_t pcx_header[128];

// The geometry of a BIOS mode that the writer saves (the mode table's):
// the mode, or -1 when the mode cannot be saved.
int16_t mode_geometry(int16_t mode, screen_geometry& geometry);
// Whether the adapter has a DAC between the palette registers and the screen.
bool adapter_has_dac();
uint8_t* read_palette(int16_t colour_count);
void select_read_plane(uint8_t plane);

enum : int16_t {
    SAVE_CANNOT_CREATE = -1,
    SAVE_CANNOT_GRAB = -2,
    SAVE_NO_MEMORY = -3,
};

int16_t save_pcx(const char* file_name);
// After a failed save: the name that holds the old picture when it could
// not be put back under its own, or null.
const char* save_pcx_kept_name();
// Undoes a save that is part way, for a run that is abandoned between two
// platform operations: the temporary file is closed and deleted, and an old
// picture that was moved aside is put back (once the new picture has the
// target's name, the save is finished instead).
void abandon_save();
// Encodes one scan line and writes it: 0 when every encoded byte was
// written, -1 on a short write.
int16_t pcx_pack_line(int16_t handle, const uint8_t* line, uint8_t* out, uint16_t count);
uint16_t pcx_encode(const uint8_t* line, uint8_t* out, uint16_t count);

void reset_export_data();
