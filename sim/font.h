// The display adapter's character generator: an 8 x 16 font of code page
// 437, from PC console fonts (PSF) embedded in the program at build time.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

// The 16 row bytes of code `code`'s glyph, top row first, the leftmost dot
// in the most significant bit.  00h and 20h are blank; a code none of the
// fonts draws shows a box.
const uint8_t* glyph_8x16(uint8_t code);

// Whether one of the fonts has a glyph for `code` (false for the box).
bool glyph_in_font(uint8_t code);

// A PSF font file's bytes (PSF1 or PSF2, with its Unicode table), in the
// order they are searched: for each character, the first font that has a
// glyph for it draws it.
struct EmbeddedFont {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};
extern const EmbeddedFont kEmbeddedFonts[];  // generated at configure time
extern const size_t kEmbeddedFontCount;

}  // namespace sim
