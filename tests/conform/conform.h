// The conformance harness: draws a known picture through the renderers'
// own pixel steps in one graphics mode and writes what the adapter then
// holds, so that the same steps on two PCs (DOSBox and the simulated one)
// can be compared file for file.
#pragma once

#include <stdint.h>

// Runs one mode, by the driver's decimal number (a /m number of the mode
// table, common/modes.cpp), after leaving another program's picture and palette on
// the adapter (which the mode set must clear).  Writes, in the current
// folder,
//   PALnn.BIN  the 17 palette registers (INT 10h 1009h) and the 256 DAC
//              registers (1017h), 785 bytes, right after the BIOS mode set;
//              then the same after the renderer's own set-up (its palettes)
//   PICnn.PCX  the picture saved by save_pcx (the BIOS modes), or
//   PICnn.RAW  the picture memory read back through the banks, 640 bytes a
//              row (the Super VGA modes)
// where nn is the BIOS mode number in two hex digits.  Returns 0, or
// 1 for an unknown mode, 2 when a file could not be written, 3 when the
// adapter did not set the mode.
int16_t conform_run(uint16_t mode);

// The value drawn at pixel (x, y): every bit of it varies over the picture.
inline uint8_t conform_value(uint16_t x, uint16_t y) {
    return (uint8_t)((uint16_t)(x * 7u) ^ (uint16_t)(y * 13u) ^ (uint16_t)((uint16_t)(x * y) >> 5));
}
