// The simulated display adapter: an IBM-compatible VGA chip (sequencer,
// graphics controller, attribute controller, DAC, 256 KB in four planes),
// the bank register of one Super VGA family with 512 KB of packed-pixel
// memory for its 256-colour modes, and the video BIOS that programs the chip
// through its own ports.
//
// What the chip does is modelled at the register level where a program can
// see it: memory window decoding, chain-4, odd/even, the four write modes,
// the two read modes, the latches, the palette and the DAC.  The CRT
// controller is a register file (with its write protection) that the BIOS
// loads; the picture geometry of screen() comes from the mode the BIOS set,
// its colours from the registers.
//
// The register values each mode set leaves were taken from a reference
// VGA BIOS (tests/dos/vgaprobe.S run under DOSBox, see
// tests/video_dosbox_test.cpp).  Where that reference keeps a register in a
// state in which a real VGA could not run the mode from its registers
// (it emulates the CGA and planar modes with memory handlers of its own),
// the value of the IBM VGA BIOS is used instead; each such place is marked
// "IBM value" in the mode table.
//
// Behaviour chosen where boards differ, and why:
// - A mode the adapter lacks (a Super VGA mode of another family, or any
//   unknown number) is ignored by AH=00h: nothing changes, as with the IBM
//   VGA BIOS; the reference does the same on all three of its machines.
// - The 16-colour, CGA and text modes load DAC 0-63 only; 64-255 keep what
//   they held (the reference does so).  Mode 13h loads all 256.
// - The word at C000:0010h is 01CEh on the ati family (the extended
//   register port of ATI boards) and 0000h otherwise, which names no port
//   of the simulated machine.
// - The bank registers act on the A000h window only while a Super VGA mode
//   is set; every mode set of a Super VGA family puts its bank to 0 (the
//   et3000 BIOS writes 40h to 3CDh, as the reference shows; the paradise
//   BIOS leaves PR5 locked; the ati one clears bits 1-4 of B2h).
// - Paradise: PR5 (0Fh) reads back what was written; PR0A-PR4 read 0 and
//   ignore writes while PR5 does not hold 05h in its low three bits.
// - Mode 62h of the ati family has no reference; it takes the registers
//   the reference gives the other families' 640x480 256-colour modes.
// - Text modes are cleared to blanks with attribute 07h; no font is loaded
//   into plane 2 (the monitor picture of a text mode is not drawn).
#include "sim/video.h"

#include <string.h>

namespace sim {

namespace {

// ---------------------------------------------------------------------------
// Reference data of the BIOS
// ---------------------------------------------------------------------------

// DAC contents loaded by a mode set (6-bit R, G, B).
// 64-colour EGA palette, rgbRGB: modes 03h, 10h, 11h, 12h.
const uint8_t kDacEga[192] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x2a, 0x2a, 0x2a,
    0x00, 0x00, 0x15, 0x00, 0x00, 0x3f, 0x00, 0x2a, 0x15, 0x00, 0x2a, 0x3f, 0x2a, 0x00, 0x15, 0x2a, 0x00, 0x3f, 0x2a, 0x2a, 0x15, 0x2a, 0x2a, 0x3f,
    0x00, 0x15, 0x00, 0x00, 0x15, 0x2a, 0x00, 0x3f, 0x00, 0x00, 0x3f, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x15, 0x2a, 0x2a, 0x3f, 0x00, 0x2a, 0x3f, 0x2a,
    0x00, 0x15, 0x15, 0x00, 0x15, 0x3f, 0x00, 0x3f, 0x15, 0x00, 0x3f, 0x3f, 0x2a, 0x15, 0x15, 0x2a, 0x15, 0x3f, 0x2a, 0x3f, 0x15, 0x2a, 0x3f, 0x3f,
    0x15, 0x00, 0x00, 0x15, 0x00, 0x2a, 0x15, 0x2a, 0x00, 0x15, 0x2a, 0x2a, 0x3f, 0x00, 0x00, 0x3f, 0x00, 0x2a, 0x3f, 0x2a, 0x00, 0x3f, 0x2a, 0x2a,
    0x15, 0x00, 0x15, 0x15, 0x00, 0x3f, 0x15, 0x2a, 0x15, 0x15, 0x2a, 0x3f, 0x3f, 0x00, 0x15, 0x3f, 0x00, 0x3f, 0x3f, 0x2a, 0x15, 0x3f, 0x2a, 0x3f,
    0x15, 0x15, 0x00, 0x15, 0x15, 0x2a, 0x15, 0x3f, 0x00, 0x15, 0x3f, 0x2a, 0x3f, 0x15, 0x00, 0x3f, 0x15, 0x2a, 0x3f, 0x3f, 0x00, 0x3f, 0x3f, 0x2a,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
};
// CGA-compatible palette of the 200-line modes 04h, 05h, 06h, 0Dh, 0Eh:
// bit 4 of the index is the intensity, bits 0 to 2 the colour (6 is brown).
const uint8_t kDacCga[192] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x2a, 0x2a,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x2a, 0x2a,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x2a, 0x2a,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x2a, 0x2a,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
};
// Monochrome palette of mode 0Fh: black, normal, bright by bits 3 and 4.
const uint8_t kDacMono[192] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a,
    0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a,
    0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a, 0x2a,
    0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f,
};
// The standard 256-colour palette of mode 13h and the Super VGA modes.
const uint8_t kDacVga[768] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x00, 0x00, 0x2a, 0x2a, 0x2a, 0x00, 0x00, 0x2a, 0x00, 0x2a, 0x2a, 0x15, 0x00, 0x2a, 0x2a, 0x2a,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x15, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x15, 0x3f, 0x15, 0x3f, 0x3f, 0x3f, 0x15, 0x3f, 0x3f, 0x3f,
    0x00, 0x00, 0x00, 0x05, 0x05, 0x05, 0x08, 0x08, 0x08, 0x0b, 0x0b, 0x0b, 0x0e, 0x0e, 0x0e, 0x11, 0x11, 0x11, 0x14, 0x14, 0x14, 0x18, 0x18, 0x18,
    0x1c, 0x1c, 0x1c, 0x20, 0x20, 0x20, 0x24, 0x24, 0x24, 0x28, 0x28, 0x28, 0x2d, 0x2d, 0x2d, 0x32, 0x32, 0x32, 0x38, 0x38, 0x38, 0x3f, 0x3f, 0x3f,
    0x00, 0x00, 0x3f, 0x10, 0x00, 0x3f, 0x1f, 0x00, 0x3f, 0x2f, 0x00, 0x3f, 0x3f, 0x00, 0x3f, 0x3f, 0x00, 0x2f, 0x3f, 0x00, 0x1f, 0x3f, 0x00, 0x10,
    0x3f, 0x00, 0x00, 0x3f, 0x10, 0x00, 0x3f, 0x1f, 0x00, 0x3f, 0x2f, 0x00, 0x3f, 0x3f, 0x00, 0x2f, 0x3f, 0x00, 0x1f, 0x3f, 0x00, 0x10, 0x3f, 0x00,
    0x00, 0x3f, 0x00, 0x00, 0x3f, 0x10, 0x00, 0x3f, 0x1f, 0x00, 0x3f, 0x2f, 0x00, 0x3f, 0x3f, 0x00, 0x2f, 0x3f, 0x00, 0x1f, 0x3f, 0x00, 0x10, 0x3f,
    0x1f, 0x1f, 0x3f, 0x27, 0x1f, 0x3f, 0x2f, 0x1f, 0x3f, 0x37, 0x1f, 0x3f, 0x3f, 0x1f, 0x3f, 0x3f, 0x1f, 0x37, 0x3f, 0x1f, 0x2f, 0x3f, 0x1f, 0x27,
    0x3f, 0x1f, 0x1f, 0x3f, 0x27, 0x1f, 0x3f, 0x2f, 0x1f, 0x3f, 0x37, 0x1f, 0x3f, 0x3f, 0x1f, 0x37, 0x3f, 0x1f, 0x2f, 0x3f, 0x1f, 0x27, 0x3f, 0x1f,
    0x1f, 0x3f, 0x1f, 0x1f, 0x3f, 0x27, 0x1f, 0x3f, 0x2f, 0x1f, 0x3f, 0x37, 0x1f, 0x3f, 0x3f, 0x1f, 0x37, 0x3f, 0x1f, 0x2f, 0x3f, 0x1f, 0x27, 0x3f,
    0x2d, 0x2d, 0x3f, 0x31, 0x2d, 0x3f, 0x36, 0x2d, 0x3f, 0x3a, 0x2d, 0x3f, 0x3f, 0x2d, 0x3f, 0x3f, 0x2d, 0x3a, 0x3f, 0x2d, 0x36, 0x3f, 0x2d, 0x31,
    0x3f, 0x2d, 0x2d, 0x3f, 0x31, 0x2d, 0x3f, 0x36, 0x2d, 0x3f, 0x3a, 0x2d, 0x3f, 0x3f, 0x2d, 0x3a, 0x3f, 0x2d, 0x36, 0x3f, 0x2d, 0x31, 0x3f, 0x2d,
    0x2d, 0x3f, 0x2d, 0x2d, 0x3f, 0x31, 0x2d, 0x3f, 0x36, 0x2d, 0x3f, 0x3a, 0x2d, 0x3f, 0x3f, 0x2d, 0x3a, 0x3f, 0x2d, 0x36, 0x3f, 0x2d, 0x31, 0x3f,
    0x00, 0x00, 0x1c, 0x07, 0x00, 0x1c, 0x0e, 0x00, 0x1c, 0x15, 0x00, 0x1c, 0x1c, 0x00, 0x1c, 0x1c, 0x00, 0x15, 0x1c, 0x00, 0x0e, 0x1c, 0x00, 0x07,
    0x1c, 0x00, 0x00, 0x1c, 0x07, 0x00, 0x1c, 0x0e, 0x00, 0x1c, 0x15, 0x00, 0x1c, 0x1c, 0x00, 0x15, 0x1c, 0x00, 0x0e, 0x1c, 0x00, 0x07, 0x1c, 0x00,
    0x00, 0x1c, 0x00, 0x00, 0x1c, 0x07, 0x00, 0x1c, 0x0e, 0x00, 0x1c, 0x15, 0x00, 0x1c, 0x1c, 0x00, 0x15, 0x1c, 0x00, 0x0e, 0x1c, 0x00, 0x07, 0x1c,
    0x0e, 0x0e, 0x1c, 0x11, 0x0e, 0x1c, 0x15, 0x0e, 0x1c, 0x18, 0x0e, 0x1c, 0x1c, 0x0e, 0x1c, 0x1c, 0x0e, 0x18, 0x1c, 0x0e, 0x15, 0x1c, 0x0e, 0x11,
    0x1c, 0x0e, 0x0e, 0x1c, 0x11, 0x0e, 0x1c, 0x15, 0x0e, 0x1c, 0x18, 0x0e, 0x1c, 0x1c, 0x0e, 0x18, 0x1c, 0x0e, 0x15, 0x1c, 0x0e, 0x11, 0x1c, 0x0e,
    0x0e, 0x1c, 0x0e, 0x0e, 0x1c, 0x11, 0x0e, 0x1c, 0x15, 0x0e, 0x1c, 0x18, 0x0e, 0x1c, 0x1c, 0x0e, 0x18, 0x1c, 0x0e, 0x15, 0x1c, 0x0e, 0x11, 0x1c,
    0x14, 0x14, 0x1c, 0x16, 0x14, 0x1c, 0x18, 0x14, 0x1c, 0x1a, 0x14, 0x1c, 0x1c, 0x14, 0x1c, 0x1c, 0x14, 0x1a, 0x1c, 0x14, 0x18, 0x1c, 0x14, 0x16,
    0x1c, 0x14, 0x14, 0x1c, 0x16, 0x14, 0x1c, 0x18, 0x14, 0x1c, 0x1a, 0x14, 0x1c, 0x1c, 0x14, 0x1a, 0x1c, 0x14, 0x18, 0x1c, 0x14, 0x16, 0x1c, 0x14,
    0x14, 0x1c, 0x14, 0x14, 0x1c, 0x16, 0x14, 0x1c, 0x18, 0x14, 0x1c, 0x1a, 0x14, 0x1c, 0x1c, 0x14, 0x1a, 0x1c, 0x14, 0x18, 0x1c, 0x14, 0x16, 0x1c,
    0x00, 0x00, 0x10, 0x04, 0x00, 0x10, 0x08, 0x00, 0x10, 0x0c, 0x00, 0x10, 0x10, 0x00, 0x10, 0x10, 0x00, 0x0c, 0x10, 0x00, 0x08, 0x10, 0x00, 0x04,
    0x10, 0x00, 0x00, 0x10, 0x04, 0x00, 0x10, 0x08, 0x00, 0x10, 0x0c, 0x00, 0x10, 0x10, 0x00, 0x0c, 0x10, 0x00, 0x08, 0x10, 0x00, 0x04, 0x10, 0x00,
    0x00, 0x10, 0x00, 0x00, 0x10, 0x04, 0x00, 0x10, 0x08, 0x00, 0x10, 0x0c, 0x00, 0x10, 0x10, 0x00, 0x0c, 0x10, 0x00, 0x08, 0x10, 0x00, 0x04, 0x10,
    0x08, 0x08, 0x10, 0x0a, 0x08, 0x10, 0x0c, 0x08, 0x10, 0x0e, 0x08, 0x10, 0x10, 0x08, 0x10, 0x10, 0x08, 0x0e, 0x10, 0x08, 0x0c, 0x10, 0x08, 0x0a,
    0x10, 0x08, 0x08, 0x10, 0x0a, 0x08, 0x10, 0x0c, 0x08, 0x10, 0x0e, 0x08, 0x10, 0x10, 0x08, 0x0e, 0x10, 0x08, 0x0c, 0x10, 0x08, 0x0a, 0x10, 0x08,
    0x08, 0x10, 0x08, 0x08, 0x10, 0x0a, 0x08, 0x10, 0x0c, 0x08, 0x10, 0x0e, 0x08, 0x10, 0x10, 0x08, 0x0e, 0x10, 0x08, 0x0c, 0x10, 0x08, 0x0a, 0x10,
    0x0b, 0x0b, 0x10, 0x0c, 0x0b, 0x10, 0x0d, 0x0b, 0x10, 0x0f, 0x0b, 0x10, 0x10, 0x0b, 0x10, 0x10, 0x0b, 0x0f, 0x10, 0x0b, 0x0d, 0x10, 0x0b, 0x0c,
    0x10, 0x0b, 0x0b, 0x10, 0x0c, 0x0b, 0x10, 0x0d, 0x0b, 0x10, 0x0f, 0x0b, 0x10, 0x10, 0x0b, 0x0f, 0x10, 0x0b, 0x0d, 0x10, 0x0b, 0x0c, 0x10, 0x0b,
    0x0b, 0x10, 0x0b, 0x0b, 0x10, 0x0c, 0x0b, 0x10, 0x0d, 0x0b, 0x10, 0x0f, 0x0b, 0x10, 0x10, 0x0b, 0x0f, 0x10, 0x0b, 0x0d, 0x10, 0x0b, 0x0c, 0x10,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

enum class Layout : uint8_t {
    text,     // alphanumeric, B800h
    cga4,     // 2 bits a pixel, planes 0/1 odd/even, rows interleaved by 2000h
    cga2,     // 1 bit a pixel, plane 0, rows interleaved by 2000h
    planar,   // 1 bit a pixel in each of four planes
    vga256,   // mode 13h: chain-4, one byte a pixel
    svga256,  // packed pixels in the Super VGA memory, 640 bytes a row
};

struct ModeInfo {
    uint8_t mode;
    AdapterFamily family;  // vga: every family has the mode
    Layout layout;
    uint8_t columns;       // text columns reported by AH=0Fh
    uint16_t width, height;
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];      // palette registers 0-15, then 10h-14h
    const uint8_t* dac;
    uint16_t dac_count;
};

// CRT controller registers 00h-18h of each mode.
#define CRTC_TEXT80 {0x5f, 0x4f, 0x50, 0x82, 0x55, 0x81, 0xbf, 0x1f, 0x00, 0x4f, 0x0d, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x28, 0x1f, 0x96, 0xb9, 0xa3, 0xff}
#define CRTC_CGA40 {0x2d, 0x27, 0x28, 0x90, 0x2b, 0x80, 0xbf, 0x1f, 0x00, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x14, 0x00, 0x96, 0xb9, 0xa2, 0xff}
#define CRTC_CGA80 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0x00, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x28, 0x00, 0x96, 0xb9, 0xc2, 0xff}
#define CRTC_EGA40 {0x2d, 0x27, 0x28, 0x90, 0x2b, 0x80, 0xbf, 0x1f, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x14, 0x00, 0x96, 0xb9, 0xe3, 0xff}
#define CRTC_EGA80 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x28, 0x00, 0x96, 0xb9, 0xe3, 0xff}
#define CRTC_EGA350 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x83, 0x85, 0x5d, 0x28, 0x0f, 0x63, 0xba, 0xe3, 0xff}
#define CRTC_VGA480MONO {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0x0b, 0x3e, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xea, 0x8c, 0xdf, 0x28, 0x00, 0xe7, 0x04, 0xc3, 0xff}
#define CRTC_VGA480 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0x0b, 0x3e, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xea, 0x8c, 0xdf, 0x28, 0x00, 0xe7, 0x04, 0xe3, 0xff}
#define CRTC_VGA256 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x28, 0x40, 0x96, 0xb9, 0xa3, 0xff}
#define CRTC_SVGA480 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0x0b, 0x3e, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xea, 0x8c, 0xdf, 0x50, 0x60, 0xe7, 0x04, 0xa3, 0xff}
#define CRTC_SVGA400 {0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9c, 0x8e, 0x8f, 0x50, 0x60, 0x96, 0xb9, 0xa3, 0xff}
#define PAL_EGA 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f
#define PAL_CGA16 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17
#define PAL_LINEAR 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f
#define GC_GRAPHICS(mode) {0x00, 0x00, 0x00, 0x00, 0x00, mode, 0x05, 0x0f, 0xff}
#define SEQ_PLANAR(clock) {0x03, clock, 0x0f, 0x00, 0x06}  // IBM value: memory mode 06h (reference: 02h)

const ModeInfo kModes[] = {
    // IBM value: memory mode 02h, odd/even (reference: 07h).
    {0x03, AdapterFamily::vga, Layout::text, 80, 0, 0, 0x67, {0x03, 0x00, 0x03, 0x00, 0x02}, CRTC_TEXT80,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0e, 0x0f, 0xff}, {PAL_EGA, 0x0c, 0x00, 0x0f, 0x08, 0x00}, kDacEga, 64},
    // IBM values: map mask 03h (reference: 00h), GC mode 30h: odd/even
    // reads and the CGA shift (reference: 20h).
    {0x04, AdapterFamily::vga, Layout::cga4, 40, 320, 200, 0x63, {0x03, 0x09, 0x03, 0x00, 0x02}, CRTC_CGA40,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x0f, 0x0f, 0xff},
     {0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x01, 0x00, 0x0f, 0x00, 0x00},
     kDacCga, 64},
    {0x05, AdapterFamily::vga, Layout::cga4, 40, 320, 200, 0x63, {0x03, 0x09, 0x03, 0x00, 0x02}, CRTC_CGA40,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x0f, 0x0f, 0xff},
     {0x00, 0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x01, 0x00, 0x0f, 0x00, 0x00},
     kDacCga, 64},
    // IBM values: clocking 01h, map mask 01h, memory mode 06h (plane 0,
    // sequential; reference: 09h, 0Fh, 02h), GC misc 0Dh (reference: 0Fh).
    {0x06, AdapterFamily::vga, Layout::cga2, 80, 640, 200, 0x63, {0x03, 0x01, 0x01, 0x00, 0x06}, CRTC_CGA80,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x0f, 0xff},
     {0x00, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x01, 0x00, 0x01, 0x00, 0x00},
     kDacCga, 64},
    {0x0d, AdapterFamily::vga, Layout::planar, 40, 320, 200, 0x63, SEQ_PLANAR(0x09), CRTC_EGA40, GC_GRAPHICS(0x00),
     {PAL_CGA16, 0x01, 0x00, 0x0f, 0x00, 0x00}, kDacCga, 64},
    {0x0e, AdapterFamily::vga, Layout::planar, 80, 640, 200, 0x63, SEQ_PLANAR(0x01), CRTC_EGA80, GC_GRAPHICS(0x00),
     {PAL_CGA16, 0x01, 0x00, 0x0f, 0x00, 0x00}, kDacCga, 64},
    {0x0f, AdapterFamily::vga, Layout::planar, 80, 640, 350, 0xa2, SEQ_PLANAR(0x01), CRTC_EGA350, GC_GRAPHICS(0x00),
     {0x00, 0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x0b, 0x00, 0x0f, 0x00, 0x00},
     kDacMono, 64},
    {0x10, AdapterFamily::vga, Layout::planar, 80, 640, 350, 0xa3, SEQ_PLANAR(0x01), CRTC_EGA350, GC_GRAPHICS(0x00),
     {PAL_EGA, 0x01, 0x00, 0x0f, 0x00, 0x00}, kDacEga, 64},
    {0x11, AdapterFamily::vga, Layout::planar, 80, 640, 480, 0xe3, SEQ_PLANAR(0x01), CRTC_VGA480MONO, GC_GRAPHICS(0x00),
     {0x00, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x3f, 0x01, 0x00, 0x0f, 0x00, 0x00},
     kDacEga, 64},
    {0x12, AdapterFamily::vga, Layout::planar, 80, 640, 480, 0xe3, SEQ_PLANAR(0x01), CRTC_VGA480, GC_GRAPHICS(0x00),
     {PAL_EGA, 0x01, 0x00, 0x0f, 0x00, 0x00}, kDacEga, 64},
    {0x13, AdapterFamily::vga, Layout::vga256, 40, 320, 200, 0x63, {0x03, 0x01, 0x0f, 0x00, 0x0e}, CRTC_VGA256, GC_GRAPHICS(0x40),
     {PAL_LINEAR, 0x41, 0x00, 0x0f, 0x00, 0x00}, kDacVga, 256},
    // Super VGA 256-colour modes: the chip registers of mode 13h, the
    // family's packed-pixel memory behind the bank register.
    {0x2e, AdapterFamily::et3000, Layout::svga256, 80, 640, 480, 0xe3, {0x03, 0x01, 0x0f, 0x00, 0x0e}, CRTC_SVGA480, GC_GRAPHICS(0x40),
     {PAL_LINEAR, 0x41, 0x00, 0x0f, 0x00, 0x00}, kDacVga, 256},
    {0x5e, AdapterFamily::paradise, Layout::svga256, 80, 640, 400, 0x63, {0x03, 0x01, 0x0f, 0x00, 0x0e}, CRTC_SVGA400, GC_GRAPHICS(0x40),
     {PAL_LINEAR, 0x41, 0x00, 0x0f, 0x00, 0x00}, kDacVga, 256},
    {0x5f, AdapterFamily::paradise, Layout::svga256, 80, 640, 480, 0xe3, {0x03, 0x01, 0x0f, 0x00, 0x0e}, CRTC_SVGA480, GC_GRAPHICS(0x40),
     {PAL_LINEAR, 0x41, 0x00, 0x0f, 0x00, 0x00}, kDacVga, 256},
    {0x62, AdapterFamily::ati, Layout::svga256, 80, 640, 480, 0xe3, {0x03, 0x01, 0x0f, 0x00, 0x0e}, CRTC_SVGA480, GC_GRAPHICS(0x40),
     {PAL_LINEAR, 0x41, 0x00, 0x0f, 0x00, 0x00}, kDacVga, 256},
};

const ModeInfo* find_mode(uint8_t mode, AdapterFamily family) {
    for (const ModeInfo& m : kModes)
        if (m.mode == mode && (m.family == AdapterFamily::vga || m.family == family)) return &m;
    return nullptr;
}

constexpr uint32_t kRomSize = 0x8000;
constexpr uint16_t kAtiPort = 0x01ce;
// The word at C000:0010h on adapters without extended registers: 0000h,
// which names no port of the simulated machine.
constexpr uint16_t kNoExtendedPort = 0x0000;

// Register masks: the bits each register implements.
constexpr uint8_t kSeqMask[5] = {0x03, 0x3d, 0x0f, 0x3f, 0x0e};
constexpr uint8_t kGcMask[9] = {0x0f, 0x0f, 0x0f, 0x1f, 0x03, 0x7b, 0x0f, 0x0f, 0xff};
constexpr uint8_t kAttrCtlMask[5] = {0xff, 0xff, 0x3f, 0x0f, 0x0f};

// How CPU accesses to the memory window reach the memory; derived from the
// registers each time one of them changes.
enum class Path : uint8_t { chain4_direct, chain4, odd_even, planar, packed };

}  // namespace

struct VideoAdapter::State {
    AdapterFamily family;
    uint32_t mem_size;
    std::vector<uint8_t> mem;  // plane p at p * 64 KB; packed pixels linear
    std::vector<uint8_t> rom;

    // Chip registers.
    uint8_t misc = 0x67;
    uint8_t seq_index = 0, seq[5] = {};
    uint8_t gc_index = 0, gc[9] = {};
    uint8_t attr_index = 0, attr[21] = {};
    bool attr_data_next = false;  // the 3C0h flip-flop
    uint8_t crtc_index = 0, crtc[25] = {};
    uint8_t subsystem_enable = 1, feature = 0;
    uint8_t pel_mask = 0xff;
    uint8_t dac[256][3] = {};
    uint8_t dac_write_index = 0, dac_read_index = 0, dac_component = 0;
    bool dac_reading = false;
    uint8_t dac_pending[3] = {};
    uint8_t latch[4] = {};
    uint32_t status_reads = 0;

    // Super VGA registers.
    uint8_t et_segment = 0;        // et3000 port 3CDh
    uint8_t pvga[7] = {};          // paradise GC 09h-0Fh (PR0A .. PR5)
    uint8_t ati_index = 0, ati[256] = {};
    bool packed = false;           // the chip runs a Super VGA 256-colour mode

    // Decoding, derived from the registers.
    Path path = Path::planar;
    uint32_t win_base = 0xb8000, win_size = 0x8000;
    uint32_t read_bank = 0, write_bank = 0;

    // BIOS state.
    const ModeInfo* mode = nullptr;
    uint8_t mode_number = 3;
    bool no_clear = false;
    Screen last_graphics;
    bool have_last_graphics = false;
    uint8_t display_code = 0x08;

    bool mcga_bios() const { return display_code >= 0x0a && display_code <= 0x0c; }

    explicit State(AdapterFamily f)
        : family(f), mem_size(f == AdapterFamily::vga ? 0x40000 : 0x80000), mem(mem_size, 0), rom(kRomSize, 0) {}

    // --- port level ---------------------------------------------------------
    void write_port(uint16_t port, uint8_t v);
    uint8_t read_port(uint16_t port);
    void seq_write(uint8_t v);
    void crtc_write(uint8_t v);
    void gc_write(uint8_t v);
    uint8_t gc_read() const;
    void attr_write(uint8_t v);
    void dac_data_write(uint8_t v);
    uint8_t dac_data_read();
    uint8_t input_status();
    void et_write(uint8_t v);
    void ati_write(uint8_t v);
    void update_decoding();
    void update_banks();

    // --- memory -------------------------------------------------------------
    void write_planes(uint32_t poff, uint8_t planes, uint8_t v);
    uint8_t read_planes(uint32_t poff, uint8_t plane);
    uint8_t* plane(int p) { return mem.data() + (uint32_t(p) << 16); }
    const uint8_t* plane(int p) const { return mem.data() + (uint32_t(p) << 16); }

    // --- what the monitor shows ---------------------------------------------
    uint8_t attribute_colour(uint8_t pixel) const;
    void screen_into(Screen& out) const;

    // --- BIOS, a client of the chip ports ------------------------------------
    void out(uint16_t port, uint8_t v) { write_port(port, v); }
    uint8_t in(uint16_t port) { return read_port(port); }
    void bios_seq(uint8_t i, uint8_t v) { out(0x3c4, i); out(0x3c5, v); }
    void bios_gc(uint8_t i, uint8_t v) { out(0x3ce, i); out(0x3cf, v); }
    void bios_misc(uint8_t v) { out(0x3c2, v); }
    void bios_crtc(uint8_t i, uint8_t v) {
        uint16_t port = (misc & 1) ? 0x3d4 : 0x3b4;
        out(port, i);
        out(uint16_t(port + 1), v);
    }
    // Input status 1 (which resets the attribute flip-flop) sits at 3DAh or
    // 3BAh, by the I/O address select bit of misc output.
    uint16_t status_port() const { return (misc & 1) ? 0x3da : 0x3ba; }
    void bios_attr(uint8_t i, uint8_t v) { in(status_port()); out(0x3c0, i); out(0x3c0, v); }
    uint8_t bios_attr_read(uint8_t i) {
        in(status_port());
        out(0x3c0, i);
        uint8_t v = in(0x3c1);
        in(status_port());
        return v;
    }
    void bios_screen_on() { in(status_port()); out(0x3c0, 0x20); }
    void bios_dac(uint8_t i, const uint8_t* rgb) { out(0x3c8, i); out(0x3c9, rgb[0]); out(0x3c9, rgb[1]); out(0x3c9, rgb[2]); }
    void bios_dac_read(uint8_t i, uint8_t* rgb) { out(0x3c7, i); rgb[0] = in(0x3c9); rgb[1] = in(0x3c9); rgb[2] = in(0x3c9); }
    void bios_bank_reset();
    void bios_clear_memory(const ModeInfo& m);
    void set_mode(uint8_t al);
    void get_mode(Int10Regs& r);
    void palette_service(Int10Regs& r);
    void display_combination(Int10Regs& r);
    void build_rom();
};

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

void VideoAdapter::State::seq_write(uint8_t v) {
    if (seq_index > 4) return;
    seq[seq_index] = v & kSeqMask[seq_index];
    if (seq_index == 2 || seq_index == 4) update_decoding();
}

// Registers 00h-07h are write-protected while bit 7 of 11h is set, but for
// the line compare bit 8 in register 07h.
void VideoAdapter::State::crtc_write(uint8_t v) {
    if (crtc_index >= 25) return;
    if (crtc_index <= 7 && (crtc[0x11] & 0x80)) {
        if (crtc_index == 7) crtc[7] = uint8_t((crtc[7] & ~0x10) | (v & 0x10));
        return;
    }
    crtc[crtc_index] = v;
}

void VideoAdapter::State::gc_write(uint8_t v) {
    if (gc_index <= 8) {
        gc[gc_index] = v & kGcMask[gc_index];
        update_decoding();
        return;
    }
    if (family != AdapterFamily::paradise) return;  // no register behind 09h-0Fh
    if (gc_index == 0x0f) {
        pvga[6] = v;  // PR5, the lock; always writable
        return;
    }
    if ((pvga[6] & 0x07) != 0x05) return;  // PR0A-PR4 locked
    pvga[gc_index - 9] = v;
    if (gc_index == 0x09) update_banks();
}

uint8_t VideoAdapter::State::gc_read() const {
    if (gc_index <= 8) return gc[gc_index];
    if (family != AdapterFamily::paradise) return 0x00;
    if (gc_index == 0x0f) return pvga[6];
    if ((pvga[6] & 0x07) != 0x05) return 0x00;  // locked registers read as 0
    return pvga[gc_index - 9];
}

void VideoAdapter::State::attr_write(uint8_t v) {
    if (!attr_data_next) {
        attr_index = v & 0x3f;  // bits 0-4 index, bit 5 palette address source
    } else {
        uint8_t i = attr_index & 0x1f;
        if (i < 16)
            attr[i] = v & 0x3f;
        else if (i <= 0x14)
            attr[i] = v & kAttrCtlMask[i - 16];
    }
    attr_data_next = !attr_data_next;
}

void VideoAdapter::State::dac_data_write(uint8_t v) {
    dac_pending[dac_component] = v & 0x3f;
    if (++dac_component == 3) {
        memcpy(dac[dac_write_index], dac_pending, 3);
        dac_write_index++;
        dac_component = 0;
    }
}

uint8_t VideoAdapter::State::dac_data_read() {
    uint8_t v = dac[dac_read_index][dac_component];
    if (++dac_component == 3) {
        dac_read_index++;
        dac_component = 0;
    }
    return v;
}

// Input status 1: a deterministic frame of 64 reads, the last 8 of them in
// vertical retrace; bit 0 is set during retrace and every fourth read
// (horizontal blanking).
uint8_t VideoAdapter::State::input_status() {
    attr_data_next = false;
    uint32_t phase = status_reads++ & 63;
    bool retrace = phase >= 56;
    uint8_t v = 0;
    if (retrace) v |= 0x08;
    if (retrace || (phase & 3) == 3) v |= 0x01;
    return v;
}

void VideoAdapter::State::et_write(uint8_t v) {
    et_segment = v;
    update_banks();
}

void VideoAdapter::State::ati_write(uint8_t v) {
    ati[ati_index] = v;
    if (ati_index == 0xb2) update_banks();
}

void VideoAdapter::State::write_port(uint16_t port, uint8_t v) {
    bool colour = misc & 1;
    switch (port) {
    case 0x3c0: attr_write(v); break;
    case 0x3c2: misc = v; update_decoding(); break;
    case 0x3c3: subsystem_enable = v & 1; break;
    case 0x3c4: seq_index = v & 0x07; break;
    case 0x3c5: seq_write(v); break;
    case 0x3c6: pel_mask = v; break;
    case 0x3c7: dac_read_index = v; dac_component = 0; dac_reading = true; break;
    case 0x3c8: dac_write_index = v; dac_component = 0; dac_reading = false; break;
    case 0x3c9: dac_data_write(v); break;
    case 0x3cd: if (family == AdapterFamily::et3000) et_write(v); break;
    case 0x3ce: gc_index = v & 0x0f; break;
    case 0x3cf: gc_write(v); break;
    case 0x3b4: case 0x3d4: if ((port == 0x3d4) == colour) crtc_index = v & 0x1f; break;
    case 0x3b5: case 0x3d5: if ((port == 0x3d5) == colour) crtc_write(v); break;
    case 0x3ba: case 0x3da: if ((port == 0x3da) == colour) feature = v; break;
    default:
        if (family == AdapterFamily::ati && port == kAtiPort) ati_index = v;
        else if (family == AdapterFamily::ati && port == kAtiPort + 1) ati_write(v);
        break;
    }
}

uint8_t VideoAdapter::State::read_port(uint16_t port) {
    bool colour = misc & 1;
    switch (port) {
    case 0x3c0: return attr_index;
    case 0x3c1: return (attr_index & 0x1f) <= 0x14 ? attr[attr_index & 0x1f] : 0x00;
    case 0x3c2: return 0x10;  // input status 0: switch sense
    case 0x3c3: return subsystem_enable;
    case 0x3c4: return seq_index;
    case 0x3c5: return seq_index <= 4 ? seq[seq_index] : 0x00;
    case 0x3c6: return pel_mask;
    case 0x3c7: return dac_reading ? 0x03 : 0x00;
    case 0x3c8: return dac_write_index;
    case 0x3c9: return dac_data_read();
    case 0x3ca: return feature;
    case 0x3cc: return misc;
    case 0x3cd: return family == AdapterFamily::et3000 ? et_segment : 0xff;
    case 0x3ce: return gc_index;
    case 0x3cf: return gc_read();
    case 0x3b4: case 0x3d4: return (port == 0x3d4) == colour ? crtc_index : 0xff;
    case 0x3b5: case 0x3d5:
        if ((port == 0x3d5) != colour) return 0xff;
        return crtc_index < 25 ? crtc[crtc_index] : 0x00;
    case 0x3ba: case 0x3da: return (port == 0x3da) == colour ? input_status() : 0xff;
    default:
        if (family == AdapterFamily::ati && port == kAtiPort) return ati_index;
        if (family == AdapterFamily::ati && port == kAtiPort + 1) return ati[ati_index];
        return 0xff;
    }
}

void VideoAdapter::State::update_decoding() {
    switch ((gc[6] >> 2) & 3) {
    case 0: win_base = 0xa0000; win_size = 0x20000; break;
    case 1: win_base = 0xa0000; win_size = 0x10000; break;
    case 2: win_base = 0xb0000; win_size = 0x8000; break;
    default: win_base = 0xb8000; win_size = 0x8000; break;
    }
    if (!(misc & 0x02)) win_size = 0;  // RAM disabled: the adapter decodes no memory
    if (packed)
        path = Path::packed;
    else if (seq[4] & 0x08)
        path = (seq[2] == 0x0f && (gc[5] & 3) == 0 && gc[1] == 0 && gc[3] == 0 && gc[8] == 0xff) ? Path::chain4_direct
                                                                                                : Path::chain4;
    else if (!(seq[4] & 0x04))
        path = Path::odd_even;
    else
        path = Path::planar;
}

// Linear addresses of the window start in the packed-pixel memory.
void VideoAdapter::State::update_banks() {
    switch (family) {
    case AdapterFamily::et3000: {
        // Bits 6-7: 01 = 64 KB segments, 00 = 128 KB segments; the other two
        // configurations are taken as 64 KB segments.
        uint32_t size = (et_segment & 0xc0) == 0x00 ? 0x20000 : 0x10000;
        write_bank = (et_segment & 0x07) * size;
        read_bank = ((et_segment >> 3) & 0x07) * size;
        break;
    }
    case AdapterFamily::paradise:
        write_bank = read_bank = uint32_t(pvga[0] & 0x7f) << 12;  // PR0A, 4 KB units
        break;
    case AdapterFamily::ati:
        write_bank = read_bank = uint32_t((ati[0xb2] >> 1) & 0x0f) << 16;
        break;
    default:
        write_bank = read_bank = 0;
        break;
    }
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// One CPU write at plane offset poff to the planes that the address selects
// (further limited by the map mask), through the write mode, the data
// rotate, the function and the bit mask.
void VideoAdapter::State::write_planes(uint32_t poff, uint8_t planes, uint8_t v) {
    const uint8_t sr = gc[0], esr = gc[1], rotate = gc[3] & 7;
    uint8_t fn = (gc[3] >> 3) & 3;
    uint8_t mask = gc[8];
    uint8_t data[4];
    switch (gc[5] & 3) {
    case 0: {
        uint8_t r = uint8_t((v >> rotate) | (v << ((8 - rotate) & 7)));
        for (int p = 0; p < 4; ++p) data[p] = (esr >> p) & 1 ? ((sr >> p) & 1 ? 0xff : 0x00) : r;
        break;
    }
    case 1:
        for (int p = 0; p < 4; ++p) data[p] = latch[p];
        fn = 0;
        mask = 0xff;
        break;
    case 2:
        for (int p = 0; p < 4; ++p) data[p] = (v >> p) & 1 ? 0xff : 0x00;
        break;
    default: {
        uint8_t r = uint8_t((v >> rotate) | (v << ((8 - rotate) & 7)));
        mask &= r;
        for (int p = 0; p < 4; ++p) data[p] = (sr >> p) & 1 ? 0xff : 0x00;
        break;
    }
    }
    planes &= seq[2];
    for (int p = 0; p < 4; ++p) {
        if (!((planes >> p) & 1)) continue;
        uint8_t d = data[p];
        switch (fn) {
        case 1: d &= latch[p]; break;
        case 2: d |= latch[p]; break;
        case 3: d ^= latch[p]; break;
        default: break;
        }
        plane(p)[poff] = uint8_t((d & mask) | (latch[p] & ~mask));
    }
}

// One CPU read at plane offset poff: loads the four latches, then read mode
// 0 returns the given plane and read mode 1 the colour compare result.
uint8_t VideoAdapter::State::read_planes(uint32_t poff, uint8_t p) {
    for (int i = 0; i < 4; ++i) latch[i] = plane(i)[poff];
    if (!(gc[5] & 0x08)) return latch[p];
    uint8_t result = 0xff;
    for (int i = 0; i < 4; ++i)
        if ((gc[7] >> i) & 1) result &= ~(latch[i] ^ ((gc[2] >> i) & 1 ? 0xff : 0x00));
    return result;
}

// ---------------------------------------------------------------------------
// The picture
// ---------------------------------------------------------------------------

// A pixel value through the attribute controller: colour plane enable,
// palette register, colour select; then the pel mask.
uint8_t VideoAdapter::State::attribute_colour(uint8_t pixel) const {
    const uint8_t mode_ctl = attr[0x10], plane_enable = attr[0x12], cs = attr[0x14];
    uint8_t d;
    if (mode_ctl & 0x40) {  // 8-bit colour: two nibbles through the palette
        d = uint8_t(((attr[(pixel >> 4) & plane_enable] & 0x0f) << 4) | (attr[pixel & plane_enable & 0x0f] & 0x0f));
    } else {
        uint8_t p = attr[pixel & plane_enable & 0x0f];
        d = (mode_ctl & 0x80) ? uint8_t((p & 0x0f) | ((cs & 0x03) << 4)) : uint8_t(p & 0x3f);
        d |= uint8_t((cs & 0x0c) << 4);
    }
    return d & pel_mask;
}

void VideoAdapter::State::screen_into(Screen& out) const {
    out.mode = mode_number;
    out.index.clear();
    out.rgb.clear();
    if (!mode || mode->layout == Layout::text) {
        out.graphics = false;
        out.width = out.height = 0;
        return;
    }
    const int w = mode->width, h = mode->height;
    out.graphics = true;
    out.width = w;
    out.height = h;
    out.index.resize(size_t(w) * h);
    out.rgb.resize(size_t(w) * h * 3);
    uint8_t colour[256];
    for (int i = 0; i < 256; ++i) colour[i] = attribute_colour(uint8_t(i));
    const bool blank = !(attr_index & 0x20);  // palette being loaded: overscan shows
    const uint8_t border = attr[0x11] & pel_mask;
    size_t n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, ++n) {
            uint8_t pixel = 0;
            switch (mode->layout) {
            case Layout::cga4: {
                uint32_t off = 0x2000u * (y & 1) + 80u * (y >> 1) + uint32_t(x >> 2);
                uint8_t b = plane(off & 1)[off & 0xfffe];
                pixel = (b >> (6 - 2 * (x & 3))) & 3;
                break;
            }
            case Layout::cga2: {
                uint32_t off = 0x2000u * (y & 1) + 80u * (y >> 1) + uint32_t(x >> 3);
                pixel = (plane(0)[off] >> (7 - (x & 7))) & 1;
                break;
            }
            case Layout::planar: {
                uint32_t off = uint32_t(y) * (w / 8) + uint32_t(x >> 3);
                int bit = 7 - (x & 7);
                for (int p = 0; p < 4; ++p) pixel |= uint8_t(((plane(p)[off] >> bit) & 1) << p);
                break;
            }
            case Layout::vga256: {
                uint32_t off = uint32_t(y) * 320 + uint32_t(x);
                pixel = plane(off & 3)[off & 0xfffc];
                break;
            }
            case Layout::svga256:
                pixel = mem[(uint32_t(y) * 640 + uint32_t(x)) & (mem_size - 1)];
                break;
            case Layout::text:
                break;
            }
            uint8_t d = blank ? border : colour[pixel];
            out.index[n] = d;
            out.rgb[3 * n + 0] = uint8_t(dac[d][0] * 4);
            out.rgb[3 * n + 1] = uint8_t(dac[d][1] * 4);
            out.rgb[3 * n + 2] = uint8_t(dac[d][2] * 4);
        }
    }
}

// ---------------------------------------------------------------------------
// Video BIOS
// ---------------------------------------------------------------------------

void VideoAdapter::State::build_rom() {
    rom[0] = 0x55;
    rom[1] = 0xaa;
    rom[2] = uint8_t(kRomSize / 512);
    rom[3] = 0xcb;  // initialisation entry: retf
    uint16_t ext = family == AdapterFamily::ati ? kAtiPort : kNoExtendedPort;
    rom[0x10] = uint8_t(ext);
    rom[0x11] = uint8_t(ext >> 8);
    if (family == AdapterFamily::ati) memcpy(&rom[0x31], "761295520", 9);  // ATI's signature
    static const char kName[] = "LUMISIM VGA BIOS";
    memcpy(&rom[0x50], kName, sizeof kName - 1);
    uint8_t sum = 0;
    for (uint32_t i = 0; i + 1 < kRomSize; ++i) sum = uint8_t(sum + rom[i]);
    rom[kRomSize - 1] = uint8_t(-sum);
}

// Each family's BIOS puts its bank register back to bank 0 on a mode set
// (the et3000 one also selects 64 KB segments).
void VideoAdapter::State::bios_bank_reset() {
    switch (family) {
    case AdapterFamily::et3000:
        out(0x3cd, 0x40);
        break;
    case AdapterFamily::paradise:
        bios_gc(0x0f, 0x05);
        bios_gc(0x09, 0x00);
        bios_gc(0x0f, 0x00);
        break;
    case AdapterFamily::ati:
        out(kAtiPort, 0xb2);
        out(kAtiPort + 1, in(kAtiPort + 1) & 0xe1);
        break;
    default:
        break;
    }
}

// Graphics modes: the whole of video memory to 0.  Text modes: blanks with
// attribute 07h through the B800h window (characters in plane 0,
// attributes in plane 1), the rest 0.
void VideoAdapter::State::bios_clear_memory(const ModeInfo& m) {
    memset(mem.data(), 0, mem.size());
    if (m.layout != Layout::text) return;
    for (uint32_t a = 0; a < 0x8000; a += 2) {
        write_planes(a & 0xfffe, 0x05, 0x20);
        write_planes(a & 0xfffe, 0x0a, 0x07);
    }
}

// AH=00h.  An unknown mode (or a Super VGA mode of another family) is
// ignored, as the IBM VGA BIOS does: nothing changes.
void VideoAdapter::State::set_mode(uint8_t al) {
    const ModeInfo* m = find_mode(al & 0x7f, family);
    if (!m) return;
    if (m->layout == Layout::text && mode && mode->layout != Layout::text) {
        screen_into(last_graphics);
        have_last_graphics = true;
    }
    bios_seq(0x01, uint8_t(m->seq[1] | 0x20));  // screen off
    bios_seq(0x00, 0x01);                       // synchronous reset
    bios_misc(m->misc);
    bios_seq(0x00, 0x03);
    for (uint8_t i = 2; i <= 4; ++i) bios_seq(i, m->seq[i]);
    bios_crtc(0x11, uint8_t(m->crtc[0x11] & 0x7f));  // lift the write protection
    for (uint8_t i = 0; i < 25; ++i) bios_crtc(i, m->crtc[i]);
    for (uint8_t i = 0; i <= 0x14; ++i) bios_attr(i, m->attr[i]);
    for (uint8_t i = 0; i <= 8; ++i) bios_gc(i, m->gc[i]);
    packed = m->layout == Layout::svga256;  // the family's extended mode bits
    bios_bank_reset();
    update_decoding();
    out(0x3c6, 0xff);
    for (uint16_t i = 0; i < m->dac_count; ++i) bios_dac(uint8_t(i), &m->dac[3 * i]);
    if (!(al & 0x80)) bios_clear_memory(*m);
    bios_seq(0x01, m->seq[1]);  // screen on
    bios_screen_on();
    mode = m;
    mode_number = m->mode;
    no_clear = al & 0x80;
}

// AH=0Fh: AL = mode (bit 7 = the last mode set kept memory), AH = columns,
// BH = active page.
void VideoAdapter::State::get_mode(Int10Regs& r) {
    uint8_t columns = mode ? mode->columns : 80;
    r.ax = uint16_t((columns << 8) | mode_number | (no_clear ? 0x80 : 0));
    r.bx &= 0x00ff;
}

// AH=10h.
void VideoAdapter::State::palette_service(Int10Regs& r) {
    const uint8_t al = r.ax & 0xff, bl = r.bx & 0xff, bh = r.bx >> 8;
    if (mcga_bios() && al >= 0x07 && al <= 0x09) return;  // no palette registers to read
    switch (al) {
    case 0x00:  // set one palette register: BL = register, BH = value
        if (bl <= 0x14) bios_attr(bl, bh);
        bios_screen_on();
        break;
    case 0x01:  // set overscan: BH
        bios_attr(0x11, bh);
        bios_screen_on();
        break;
    case 0x02:  // set all: ES:DX -> 16 palette registers + overscan
        if (!r.buffer) break;
        for (uint8_t i = 0; i < 16; ++i) bios_attr(i, r.buffer[i]);
        bios_attr(0x11, r.buffer[16]);
        bios_screen_on();
        break;
    case 0x03: {  // blink (BL = 1) or intensity (BL = 0)
        uint8_t v = bios_attr_read(0x30);
        bios_attr(0x10, uint8_t(bl ? (v | 0x08) : (v & ~0x08)));
        bios_screen_on();
        break;
    }
    case 0x07:  // read one palette register: BL -> BH
        r.bx = uint16_t((bios_attr_read(uint8_t(0x20 | (bl & 0x1f))) << 8) | bl);
        break;
    case 0x08:  // read overscan -> BH
        r.bx = uint16_t((bios_attr_read(0x31) << 8) | bl);
        break;
    case 0x09:  // read all into ES:DX
        if (!r.buffer) break;
        for (uint8_t i = 0; i < 16; ++i) r.buffer[i] = bios_attr_read(uint8_t(0x20 | i));
        r.buffer[16] = bios_attr_read(0x31);
        break;
    case 0x10: {  // set one DAC register BX: DH red, CH green, CL blue
        const uint8_t rgb[3] = {uint8_t(r.dx >> 8), uint8_t(r.cx >> 8), uint8_t(r.cx)};
        bios_dac(uint8_t(r.bx), rgb);
        break;
    }
    case 0x12:  // set CX DAC registers from BX, ES:DX -> R, G, B triplets
        if (!r.buffer) break;
        for (uint16_t i = 0; i < r.cx; ++i) bios_dac(uint8_t(r.bx + i), &r.buffer[3 * i]);
        break;
    case 0x15: {  // read one DAC register BX -> DH, CH, CL
        uint8_t rgb[3];
        bios_dac_read(uint8_t(r.bx), rgb);
        r.dx = uint16_t((rgb[0] << 8) | (r.dx & 0xff));
        r.cx = uint16_t((rgb[1] << 8) | rgb[2]);
        break;
    }
    case 0x17:  // read CX DAC registers from BX into ES:DX
        if (!r.buffer) break;
        for (uint16_t i = 0; i < r.cx; ++i) bios_dac_read(uint8_t(r.bx + i), &r.buffer[3 * i]);
        break;
    default:
        break;
    }
}

// AX=1A00h: a VGA with colour display (or the code a test set), no
// secondary display.
void VideoAdapter::State::display_combination(Int10Regs& r) {
    if ((r.ax & 0xff) != 0x00) return;
    r.ax = uint16_t((r.ax & 0xff00) | 0x1a);
    r.bx = display_code;
}

// ---------------------------------------------------------------------------
// VideoAdapter
// ---------------------------------------------------------------------------

VideoAdapter::VideoAdapter(AdapterFamily family) : s_(std::make_unique<State>(family)) {
    s_->build_rom();
    // Power-on: the BIOS sets text mode 3; DAC 64-255 are black.
    s_->set_mode(0x03);
}

VideoAdapter::~VideoAdapter() = default;

AdapterFamily VideoAdapter::family() const { return s_->family; }

bool VideoAdapter::handles_port(uint16_t port) const {
    if (port == 0x3cd) return s_->family == AdapterFamily::et3000;
    if (port >= 0x3c0 && port <= 0x3cf) return port != 0x3cb;
    bool colour = s_->misc & 1;
    switch (port) {
    case 0x3d4: case 0x3d5: case 0x3da: return colour;
    case 0x3b4: case 0x3b5: case 0x3ba: return !colour;
    default: break;
    }
    return s_->family == AdapterFamily::ati && (port == kAtiPort || port == kAtiPort + 1);
}

uint8_t VideoAdapter::port_read(uint16_t port) { return s_->read_port(port); }
void VideoAdapter::port_write(uint16_t port, uint8_t value) { s_->write_port(port, value); }

uint8_t VideoAdapter::mem_read(uint32_t address) {
    State& s = *s_;
    uint32_t off = address - s.win_base;
    if (off >= s.win_size) return 0xff;  // not decoded by the adapter
    switch (s.path) {
    case Path::packed:
        return s.mem[(s.read_bank + off) & (s.mem_size - 1)];
    case Path::chain4_direct:
    case Path::chain4:
        return s.read_planes(off & 0xfffc, uint8_t(off & 3));
    case Path::odd_even: {
        uint8_t p = (s.gc[5] & 0x10) ? uint8_t((s.gc[4] & 2) | (off & 1)) : s.gc[4];
        return s.read_planes(off & 0xfffe, p);
    }
    default:
        return s.read_planes(off & 0xffff, s.gc[4]);
    }
}

void VideoAdapter::mem_write(uint32_t address, uint8_t value) {
    State& s = *s_;
    uint32_t off = address - s.win_base;
    if (off >= s.win_size) return;
    switch (s.path) {
    case Path::chain4_direct:
        s.mem[((off & 3) << 16) | (off & 0xfffc)] = value;
        return;
    case Path::packed:
        s.mem[(s.write_bank + off) & (s.mem_size - 1)] = value;
        return;
    case Path::chain4:
        s.write_planes(off & 0xfffc, uint8_t(1u << (off & 3)), value);
        return;
    case Path::odd_even:
        s.write_planes(off & 0xfffe, (off & 1) ? 0x0a : 0x05, value);
        return;
    default:
        s.write_planes(off & 0xffff, 0x0f, value);
        return;
    }
}

uint8_t VideoAdapter::mem_peek(uint32_t address) {
    uint8_t latch[4];
    memcpy(latch, s_->latch, sizeof latch);
    uint8_t v = mem_read(address);
    memcpy(s_->latch, latch, sizeof latch);
    return v;
}

uint8_t VideoAdapter::rom_read(uint32_t address) const {
    uint32_t off = address - 0xc0000;
    return off < kRomSize ? s_->rom[off] : 0xff;
}

uint16_t VideoAdapter::extended_port() const { return s_->family == AdapterFamily::ati ? kAtiPort : 0; }

uint32_t VideoAdapter::memory_size() const { return s_->mem_size; }

uint32_t int10_buffer_bytes(uint16_t ax, uint16_t cx) {
    switch (ax) {
    case 0x1002:
    case 0x1009: return 17;
    case 0x1012:
    case 0x1017: return 3u * cx;
    default: return 0;
    }
}

bool int10_fills_buffer(uint16_t ax) { return ax == 0x1009 || ax == 0x1017; }

void VideoAdapter::int10(Int10Regs& regs) {
    switch (regs.ax >> 8) {
    case 0x00: s_->set_mode(uint8_t(regs.ax)); break;
    case 0x0f: s_->get_mode(regs); break;
    case 0x10: s_->palette_service(regs); break;
    case 0x1a: s_->display_combination(regs); break;
    default: break;
    }
}

void VideoAdapter::set_display_code(uint8_t code) { s_->display_code = code; }

uint8_t VideoAdapter::bios_mode() const { return s_->mode_number; }

Screen VideoAdapter::screen() const {
    Screen out;
    s_->screen_into(out);
    return out;
}

Screen VideoAdapter::last_graphics_screen() const {
    if (s_->mode && s_->mode->layout != Layout::text) return screen();
    if (s_->have_last_graphics) return s_->last_graphics;
    return screen();
}

}  // namespace sim
