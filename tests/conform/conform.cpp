// The conformance harness, built into CONFORM.COM and into the test binary
// (tests/conform_test.cpp); freestanding, like the renderers it borrows
// from.  Each mode is set up as its renderer sets it up, every pixel is
// drawn through the renderer's pixel steps in the renderer's column order,
// and the result is written with the platform's file operations.
#include "tests/conform/conform.h"

#include "common/modes.h"
#include "common/services.h"
#include "export/export.h"
#include "platform/platform.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {

enum : int16_t { OK = 0, UNKNOWN_MODE = 1, WRITE_FAILED = 2, NOT_SET = 3 };

enum class memory_kind : uint8_t { cga4, cga2, planar, chained, banked };

// A mode of the driver's mode table, as the harness draws it.
struct conform_mode {
    uint8_t bios_mode;
    memory_kind kind;
    uint16_t width, height;
    pixels::bank_family family;
};

// The kind of memory follows from the row: a Super VGA family's modes are
// banked, the 256-colour VGA mode is one window, 16 colours are four
// planes, and the rest are the CGA's interleaved rows.
conform_mode conform_mode_of(const mode_row& row) {
    const screen_geometry& g = row.geometry;
    memory_kind kind = row.family != adapter_family::vga ? memory_kind::banked
                     : g.bits_per_pixel == 8             ? memory_kind::chained
                     : g.planes == 4                     ? memory_kind::planar
                     : g.bits_per_pixel == 2             ? memory_kind::cga4
                                                         : memory_kind::cga2;
    return {row.bios_mode, kind, g.width, g.height, row.family};
}

// "PALnn.BIN" and the like.
void make_name(char* out, const char* stem, uint8_t bios_mode, const char* extension) {
    static const char hex[] = "0123456789ABCDEF";
    uint16_t n = 0;
    while (*stem) out[n++] = *stem++;
    out[n++] = hex[bios_mode >> 4];
    out[n++] = hex[bios_mode & 15];
    while (*extension) out[n++] = *extension++;
    out[n] = 0;
}

enum : uint16_t { PALETTE_BYTES = 17 + 768 };
uint8_t palette_dump[2 * PALETTE_BYTES];
uint8_t line[512];

// The palette registers and the DAC into one half of palette_dump.
void read_palette_state(uint8_t* out) {
    video_regs registers = {0x1009, 0, 0, 0, out};
    video_bios(registers);
    video_regs dac = {0x1017, 0, 256, 0, out + 17};
    video_bios(dac);
}

bool write_palette_file(uint8_t bios_mode) {
    char name[16];
    make_name(name, "PAL", bios_mode, ".BIN");
    int16_t handle = file_create(name);
    if (handle < 0) return false;
    bool ok = file_write(handle, palette_dump, sizeof palette_dump) == sizeof palette_dump;
    return file_close(handle) == 0 && ok;
}

// What another program might have left: mode 12h with every byte of the
// four planes FFh, then mode 13h with its own 256 colours and a pattern in
// its window.  The renderers rely on their mode set to clear memory (the
// CGA modes draw by OR) and to load the DAC registers their colours use.
void leave_leftovers() {
    set_video_mode(0x12);  // write mode 0, all planes, bit mask FFh
    uint16_t offset = 0;
    do {
        mem_write8(pixels::VIDEO_SEGMENT, offset, 0xFF);
    } while (++offset != 0);
    set_video_mode(0x13);
    do {
        mem_write8(pixels::VIDEO_SEGMENT, offset, (uint8_t)(offset ^ (offset >> 8) ^ 0x5A));
    } while (++offset != 0);
}

// The renderers' set-up after the mode set: write mode 2 with the Bit
// Mask register selected, and the palettes they load.
void renderer_setup(const conform_mode& m) {
    if (m.kind == memory_kind::planar) pixels::planar_begin();
    if (m.bios_mode == 0x12) load_mode18_palette();
    if (m.kind == memory_kind::chained || m.kind == memory_kind::banked) load_gray_palette();
}

// Column by column, as the renderers draw.
void draw_cga(const conform_mode& m) {
    const uint8_t bits = m.kind == memory_kind::cga4 ? 2 : 1;
    const uint8_t per_byte = (uint8_t)(8 / bits);
    const uint8_t first_mask = bits == 2 ? 0xC0 : 0x80;
    for (uint16_t x = 0; x < m.width; ++x) {
        uint8_t mask = (uint8_t)(first_mask >> (bits * (x % per_byte)));
        uint16_t column = (uint16_t)(x / per_byte);
        for (uint16_t y = 0; y < m.height; ++y) {
            pixels::cga_draw(pixels::cga_row_offset(y, column), conform_value(x, y), mask);
        }
    }
}

// Write mode 2 uses bits 0-3 of the value; the upper four are given too.
void draw_planar(const conform_mode& m) {
    const uint16_t row_bytes = (uint16_t)(m.width / 8);
    for (uint16_t x = 0; x < m.width; ++x) {
        pixels::planar_set_mask((uint8_t)(0x80 >> (x & 7)));
        uint16_t offset = (uint16_t)(x >> 3);
        for (uint16_t y = 0; y < m.height; ++y, offset = (uint16_t)(offset + row_bytes)) {
            pixels::planar_draw(offset, conform_value(x, y));
        }
    }
}

void draw_chained(const conform_mode& m) {
    for (uint16_t x = 0; x < m.width; ++x) {
        uint16_t offset = x;
        for (uint16_t y = 0; y < m.height; ++y, offset = (uint16_t)(offset + m.width)) {
            pixels::byte_draw(offset, conform_value(x, y));
        }
    }
}

// Each column starts in bank 0 and steps the bank register where its
// window offset carries, as the Super VGA renderer does.
void draw_banked(const conform_mode& m, const pixels::bank_register& bank) {
    for (uint16_t x = 0; x < m.width; ++x) {
        uint8_t bank_value = bank.first;
        pixels::write_bank(bank, bank_value);
        uint16_t offset = x;
        for (uint16_t y = 0; y < m.height; ++y) {
            pixels::byte_draw(offset, conform_value(x, y));
            if (y + 1 < m.height) pixels::bank_step(offset, m.width, bank_value, bank);
        }
    }
}

// The picture memory, bank after bank, read through the window.
bool dump_banked(const conform_mode& m, const pixels::bank_register& bank) {
    char name[16];
    make_name(name, "PIC", m.bios_mode, ".RAW");
    int16_t handle = file_create(name);
    if (handle < 0) return false;
    bool ok = true;
    uint32_t left = (uint32_t)m.width * m.height;
    uint8_t bank_value = bank.first;
    while (left != 0 && ok) {
        pixels::write_bank(bank, bank_value);
        uint16_t offset = 0;
        do {
            uint16_t n = 0;
            while (n < sizeof line && left != 0) {
                line[n++] = pixels::byte_read(offset++);
                --left;
            }
            ok = ok && file_write(handle, line, n) == n;
        } while (offset != 0 && left != 0 && ok);
        bank_value = (uint8_t)(bank_value + bank.step);
    }
    return file_close(handle) == 0 && ok;
}

}  // namespace

int16_t conform_run(uint16_t mode) {
    const mode_row* row = mode <= 0x7FFF ? find_mode((int16_t)mode) : 0;
    if (row == 0) return UNKNOWN_MODE;
    const conform_mode m = conform_mode_of(*row);
    const bool banked = m.kind == memory_kind::banked;

    leave_leftovers();
    if (banked) pixels::prepare_bank(m.family);
    set_video_mode(m.bios_mode);
    video_regs query = {0x0F00, 0, 0, 0, 0};
    video_bios(query);
    if ((uint8_t)query.ax != m.bios_mode) return NOT_SET;
    read_palette_state(palette_dump);
    renderer_setup(m);
    read_palette_state(palette_dump + PALETTE_BYTES);
    if (!write_palette_file(m.bios_mode)) return WRITE_FAILED;

    bool ok;
    if (banked) {
        const pixels::bank_register bank = pixels::bank_register_of(m.family);
        pixels::unlock_bank(m.family);
        draw_banked(m, bank);
        ok = dump_banked(m, bank);
        pixels::finish_bank(m.family);
    } else {
        if (m.kind == memory_kind::planar) draw_planar(m);
        else if (m.kind == memory_kind::chained) draw_chained(m);
        else draw_cga(m);
        char name[16];
        make_name(name, "PIC", m.bios_mode, ".PCX");
        ok = save_pcx(name) == 0;
    }
    set_video_mode(3);
    return ok ? OK : WRITE_FAILED;
}
