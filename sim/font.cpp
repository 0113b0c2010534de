// The 8 x 16 font of code page 437: the embedded PSF fonts are parsed
// once, and each of the 256 codes takes the glyph of the first font whose
// Unicode table names the code's character.
#include "sim/font.h"

#include <string.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "sim/cp437.h"

namespace sim {

namespace {

constexpr int kRows = 16;

// 10h and 11h are the VGA's solid triangles; fonts name those glyphs
// U+25B6 and U+25C0 as often as the pointers U+25BA and U+25C4.
uint16_t alternate(uint8_t code) {
    switch (code) {
    case 0x10: return 0x25B6;
    case 0x11: return 0x25C0;
    default: return 0;
    }
}

// One parsed font: its 8 x 16 glyphs and the glyph of each character its
// table names.  A font of another size, or a damaged one, has no glyphs.
struct Psf {
    std::vector<const uint8_t*> glyphs;
    std::map<uint32_t, size_t> by_char;

    const uint8_t* find(uint32_t c) const {
        auto it = by_char.find(c);
        return it == by_char.end() ? nullptr : glyphs[it->second];
    }
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The character of the UTF-8 sequence at p (of a PSF2 table), moving p on.
uint32_t utf8(const unsigned char*& p, const unsigned char* end) {
    unsigned c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t u = more ? c & (0x3F >> more) : c;
    for (; more && p < end && (*p & 0xC0) == 0x80; --more) u = u << 6 | (*p++ & 0x3F);
    return u;
}

Psf parse(const EmbeddedFont& f) {
    Psf font;
    const unsigned char* b = f.bytes;
    const unsigned char* end = b + f.size;
    if (f.size >= 4 && b[0] == 0x36 && b[1] == 0x04) {  // PSF1: always 8 wide
        const size_t count = (b[2] & 0x01) ? 512 : 256, height = b[3];
        const bool table = b[2] & 0x06;
        if (height != kRows || f.size < 4 + count * height) return font;
        for (size_t i = 0; i < count; ++i) font.glyphs.push_back(b + 4 + i * height);
        if (!table) return font;
        // Per glyph: 16-bit characters, then FFFEh and sequences (which
        // combine characters: skipped), ended by FFFFh.
        const unsigned char* p = b + 4 + count * height;
        for (size_t g = 0; g < count && p + 1 < end; ++g) {
            bool sequence = false;
            for (; p + 1 < end; p += 2) {
                uint16_t u = uint16_t(p[0] | p[1] << 8);
                if (u == 0xFFFF) { p += 2; break; }
                if (u == 0xFFFE) sequence = true;
                else if (!sequence) font.by_char.emplace(u, g);
            }
        }
    } else if (f.size >= 32 && le32(b) == 0x864AB572) {  // PSF2
        const uint32_t header = le32(b + 8), flags = le32(b + 12), count = le32(b + 16), bytes = le32(b + 20),
                       height = le32(b + 24), width = le32(b + 28);
        if (width != 8 || height != kRows || bytes != kRows || header > f.size || (f.size - header) / bytes < count)
            return font;
        for (uint32_t i = 0; i < count; ++i) font.glyphs.push_back(b + header + i * bytes);
        if (!(flags & 1)) return font;
        // Per glyph: UTF-8 characters, then FEh and sequences, ended by FFh.
        const unsigned char* p = b + header + size_t(count) * bytes;
        for (uint32_t g = 0; g < count && p < end; ++g) {
            bool sequence = false;
            while (p < end) {
                if (*p == 0xFF) { ++p; break; }
                if (*p == 0xFE) { sequence = true; ++p; continue; }
                uint32_t u = utf8(p, end);
                if (!sequence) font.by_char.emplace(u, g);
            }
        }
    }
    // Without a Unicode table a font's glyphs stand in the order of its own
    // code page, which this cannot tell: it draws nothing.
    return font;
}

struct Cp437Font {
    std::array<std::array<uint8_t, kRows>, 256> glyph{};
    std::array<bool, 256> found{};
};

// A hollow box: what a code no font draws shows as.
constexpr std::array<uint8_t, kRows> kBox = {0x00, 0x00, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42,
                                             0x42, 0x42, 0x42, 0x42, 0x7E, 0x00, 0x00, 0x00};

Cp437Font build() {
    std::vector<Psf> fonts;
    for (size_t i = 0; i < kEmbeddedFontCount; ++i) fonts.push_back(parse(kEmbeddedFonts[i]));
    Cp437Font out;
    for (int code = 0; code < 256; ++code) {
        if (code == 0x00 || code == 0x20) {  // blank (the glyphs stay 0)
            out.found[code] = true;
            continue;
        }
        const uint8_t* g = nullptr;
        for (uint32_t c : {uint32_t(CP437_UNICODE[code]), uint32_t(alternate(uint8_t(code)))}) {
            for (const Psf& f : fonts) {
                if (c && !g) g = f.find(c);
            }
        }
        out.found[code] = g != nullptr;
        if (g) memcpy(out.glyph[code].data(), g, kRows);
        else out.glyph[code] = kBox;
    }
    return out;
}

const Cp437Font& font() {
    static const Cp437Font f = build();
    return f;
}

}  // namespace

const uint8_t* glyph_8x16(uint8_t code) { return font().glyph[code].data(); }

bool glyph_in_font(uint8_t code) { return font().found[code]; }

}  // namespace sim
