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
// - Text modes are cleared to blanks with attribute 07h.  No font is loaded
//   into plane 2: the monitor picture of a text mode draws the characters
//   with the adapter's own 8 x 16 font (sim/font.h), 8 dots wide.

#include "sim/video_adapter.h"

namespace sim {

VideoAdapter::VideoAdapter(AdapterFamily family) : s_(std::make_unique<State>(family)) {
    s_->build_rom();
    // Power-on: the BIOS sets text mode 3; DAC 64-255 are black.
    s_->set_mode(0x03);
}

VideoAdapter::~VideoAdapter() = default;

AdapterFamily VideoAdapter::family() const { return s_->family; }

}  // namespace sim
