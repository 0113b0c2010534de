// Fuzz target: the PCX writer on random screens.  The input picks a
// graphics mode, changes some palette registers and DAC registers through
// the video BIOS and gives the bytes that fill video memory; the driver's
// save_pcx writes the screen, ImageMagick reads the file back in-process,
// and every pixel must be the colour the monitor shows.
//
// Input: byte 0 the mode, byte 1 the number of palette changes (4 bytes
// each: a palette register and its value, or with bit 7 of the first byte
// a DAC register and its levels), then the fill pattern, repeated over each plane's memory.  In
// mode 13h the file keeps the 16 standard colours ahead of DAC registers 0
// to 239, so the screen is drawn in those; and it takes the palette
// registers as mode 13h leaves them (each pixel its own DAC register), so
// the changes there are DAC changes only.  A 1-bit file (modes 6 and 11h)
// is black and white to ImageMagick whatever its palette, and inverted: it
// reads a set bit as black (netpbm and Pillow read it as the palette's
// second colour, white here).  So those modes keep their own palette, and
// the screen is compared in black and white, inverted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <magick/MagickCore.h>

#include "driver/driver.h"
#include "export/export.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct ModeCase {
    uint8_t bios_mode;
    int planes;  // planes written one at a time; 0: CGA memory at B800h
    bool one_bit;
};

const ModeCase kModes[] = {
    {0x04, 0, false}, {0x05, 0, false}, {0x06, 0, true},  {0x0D, 4, false}, {0x0E, 4, false},
    {0x0F, 4, false}, {0x10, 4, false}, {0x11, 1, true}, {0x12, 4, false}, {0x13, 1, false},
};

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

void draw(const ModeCase& m, Reader& in) {
    set_video_mode(m.bios_mode);
    int changes = in.next() % 24;
    if (m.one_bit) changes = 0;
    for (int i = 0; i < changes; ++i) {
        uint8_t kind = in.next(), a = in.next(), b = in.next(), c = in.next();
        if (m.bios_mode == 0x13) kind |= 0x80;
        if (kind & 0x80) {
            // DAC register a: AX=1010h, BX register, DH red, CH green, CL blue.
            video_regs r = {0x1010, a, (uint16_t)((c & 63) << 8 | (kind & 63)), (uint16_t)((b & 63) << 8), 0};
            video_bios(r);
        } else {
            // A palette register: AX=1000h, BL register, BH value.
            video_regs r = {0x1000, (uint16_t)((a & 63) << 8 | (kind & 15)), 0, 0, 0};
            video_bios(r);
        }
    }
    const uint8_t* pattern = in.data + in.at;
    size_t length = in.size - in.at;
    static const uint8_t zero = 0;
    if (length == 0) pattern = &zero, length = 1;
    auto byte = [&](size_t k, int plane) {
        uint8_t v = pattern[(k + (size_t)plane * 1031) % length];
        return m.bios_mode == 0x13 ? (uint8_t)(v % 240) : v;
    };
    if (m.planes == 0) {
        for (uint16_t bank = 0; bank < 2; ++bank)
            for (uint16_t k = 0; k < 8000; ++k) mem_write8(0xB800, (uint16_t)(bank * 0x2000 + k), byte(bank * 8000 + k, 0));
    } else if (m.bios_mode == 0x13) {
        for (uint16_t k = 0; k < 64000; ++k) mem_write8(0xA000, k, byte(k, 0));
    } else {
        uint16_t bytes = m.bios_mode == 0x0D ? 8000 : m.bios_mode == 0x0E ? 16000 : m.bios_mode <= 0x10 ? 28000 : 38400;
        for (int p = 0; p < m.planes; ++p) {
            if (m.planes > 1) {
                port_out(0x3C4, 2);  // sequencer map mask: this plane only
                port_out(0x3C5, (uint8_t)(1 << p));
            }
            for (uint16_t k = 0; k < bytes; ++k) mem_write8(0xA000, k, byte(k, p));
        }
        port_out(0x3C4, 2);
        port_out(0x3C5, 0x0F);
    }
}

// The file's pixels as RGB, by ImageMagick; empty when it cannot read it.
std::vector<uint8_t> decode(const std::string& path, int& width, int& height) {
    ExceptionInfo* ex = AcquireExceptionInfo();
    ImageInfo* info = AcquireImageInfo();
    std::string name = "pcx:" + path;
    CopyMagickString(info->filename, name.c_str(), MaxTextExtent);
    Image* image = ReadImage(info, ex);
    std::vector<uint8_t> rgb;
    if (image != nullptr) {
        width = (int)image->columns;
        height = (int)image->rows;
        rgb.resize((size_t)width * height * 3);
        if (ExportImagePixels(image, 0, 0, image->columns, image->rows, "RGB", CharPixel, rgb.data(), ex) == MagickFalse)
            rgb.clear();
        DestroyImage(image);
    } else {
        fprintf(stderr, "lumifuzz: ImageMagick: %s\n", ex->reason ? ex->reason : "?");
    }
    DestroyImageInfo(info);
    DestroyExceptionInfo(ex);
    return rgb;
}

}  // namespace

void lumifuzz_target_initialize(const char* program) {
    MagickCoreGenesis(program, MagickFalse);
    SetMagickResourceLimit(ThreadResource, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    const ModeCase& mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
    lumifuzz::Guard guard;
    sim::Machine m(lumifuzz::config(600 * sim::PS_PER_S));
    Reader in{data, size, 1};
    int16_t saved = 1;
    sim::RunResult r = m.run_with([&] {
        reset_program_data();
        draw(mode, in);
        saved = save_pcx("SHOT.PCX");
        program_exit(0);
    });
    if (!r.failure.empty() || saved != 0) {
        fprintf(stderr, "lumifuzz: mode %02Xh: save_pcx gave %d (%s)\n", mode.bios_mode, saved, r.failure.c_str());
        abort();
    }
    sim::Screen screen = m.video().screen();
    if (mode.one_bit) {
        for (size_t i = 0; i < screen.rgb.size(); i += 3) {
            bool lit = screen.rgb[i] || screen.rgb[i + 1] || screen.rgb[i + 2];
            for (int k = 0; k < 3; ++k) screen.rgb[i + k] = lit ? 0 : 255;
        }
    }
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = decode(lumifuzz::drive() + "/SHOT.PCX", width, height);
    if (width != screen.width || height != screen.height || rgb != screen.rgb) {
        size_t first = 0;
        while (first < rgb.size() && first < screen.rgb.size() && rgb[first] == screen.rgb[first]) ++first;
        size_t p = first / 3 * 3;
        auto at = [&](const std::vector<uint8_t>& v, size_t k) { return k < v.size() ? v[k] : -1; };
        fprintf(stderr,
                "lumifuzz: mode %02Xh: the file (%d x %d) is not the screen (%d x %d); first difference at pixel %zu: "
                "file %d,%d,%d, screen %d,%d,%d\n",
                mode.bios_mode, width, height, screen.width, screen.height, first / 3, at(rgb, p), at(rgb, p + 1),
                at(rgb, p + 2), at(screen.rgb, p), at(screen.rgb, p + 1), at(screen.rgb, p + 2));
        abort();
    }
    lumifuzz::clear_drive();
    return 0;
}
