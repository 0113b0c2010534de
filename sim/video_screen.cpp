// What the monitor shows: the memory of the mode the BIOS set, read as
// that mode's layout (in a text mode, the characters drawn with the font),
// through the attribute controller, the pel mask and the DAC.
#include "sim/font.h"
#include "sim/video_adapter.h"

namespace sim {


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
        text_screen_into(out);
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

// A text mode: the cells from the CRTC's start address (in words: a
// character in plane 0 and its attribute in plane 1 at twice the address),
// each drawn with the 8 x 16 font.  Attribute bits 0-3 are the foreground;
// bits 4-6 the background, and bit 7 too while the attribute mode control's
// blink bit is clear; with it set such a character shows steadily (the
// picture does not depend on time).  The cursor covers its scan lines of the
// cell at the CRTC's cursor location, in the cell's foreground.
void VideoAdapter::State::text_screen_into(Screen& out) const {
    const int columns = text_columns(), rows = kTextRows;
    const int w = 8 * columns, h = 16 * rows;
    out.graphics = false;
    out.columns = columns;
    out.rows = rows;
    out.width = w;
    out.height = h;
    out.cells.resize(size_t(columns) * rows * 2);
    out.index.assign(size_t(w) * h, 0);
    out.rgb.assign(size_t(w) * h * 3, 0);
    uint8_t colour[16];
    for (int i = 0; i < 16; ++i) {
        colour[i] = attribute_colour(uint8_t(i));
        for (int c = 0; c < 3; ++c) out.text_rgb[i][c] = uint8_t(dac[colour[i]][c] * 4);
    }
    const uint32_t start = uint32_t(crtc[0x0c]) << 8 | crtc[0x0d];
    const uint32_t location = uint32_t(crtc[0x0e]) << 8 | crtc[0x0f];
    const int first = crtc[0x0a] & 0x1f, last = crtc[0x0b] & 0x1f;
    out.cursor_column = out.cursor_row = -1;
    if (!(crtc[0x0a] & 0x20) && first <= last && location >= start && location - start < uint32_t(columns * rows)) {
        out.cursor_column = int((location - start) % columns);
        out.cursor_row = int((location - start) / columns);
    }
    const bool blink = attr[0x10] & 0x08;
    const bool blank = !(attr_index & 0x20);
    const uint8_t border = attr[0x11] & pel_mask;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const size_t cell = size_t(row) * columns + column;
            const uint32_t off = ((start + cell) * 2) & 0xfffe;
            const uint8_t ch = plane(0)[off], at = plane(1)[off];
            out.cells[2 * cell] = ch;
            out.cells[2 * cell + 1] = at;
            const uint8_t fg = blank ? border : colour[at & 0x0f];
            const uint8_t bg = blank ? border : colour[(at >> 4) & (blink ? 0x07 : 0x0f)];
            const uint8_t* glyph = glyph_8x16(ch);
            const bool cursor = row == out.cursor_row && column == out.cursor_column;
            for (int y = 0; y < 16; ++y) {
                uint8_t bits = glyph[y];
                if (cursor && y >= first && y <= last) bits = 0xff;
                size_t n = size_t(row * 16 + y) * w + size_t(column) * 8;
                for (int x = 0; x < 8; ++x, ++n) {
                    const uint8_t d = (bits >> (7 - x)) & 1 ? fg : bg;
                    out.index[n] = d;
                    out.rgb[3 * n + 0] = uint8_t(dac[d][0] * 4);
                    out.rgb[3 * n + 1] = uint8_t(dac[d][1] * 4);
                    out.rgb[3 * n + 2] = uint8_t(dac[d][2] * 4);
                }
            }
        }
    }
}

Screen VideoAdapter::screen() const {
    Screen out;
    s_->screen_into(out);
    return out;
}

Screen VideoAdapter::last_graphics_screen() const {
    if (s_->mode && s_->mode->layout != Layout::text) return screen();
    if (s_->last_graphics) {
        Screen out;
        s_->last_graphics->screen_into(out);
        return out;
    }
    return screen();
}

}  // namespace sim
