// What the monitor shows: the memory of the mode the BIOS set, read as
// that mode's layout, through the attribute controller, the pel mask and
// the DAC.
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
