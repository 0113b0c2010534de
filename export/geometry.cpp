// Screen geometry and palette capture.
#include "export/export.h"
#include "platform/platform.h"

uint8_t palette_buffer[768];

const uint8_t standard_colors[48] = {
    0,   0,   0,   0,   0,   168, 0,   168, 0,   0,   168, 168, 168, 0,   0,   168, 0,   168, 168, 84,  0,   168, 168, 168,
    84,  84,  84,  84,  84,  252, 84,  252, 84,  84,  252, 252, 252, 84,  84,  252, 84,  252, 252, 252, 84,  252, 252, 252,
};

namespace {

const uint8_t power_on_palette[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                      0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};

uint8_t ega_level(uint8_t value, uint8_t primary_bit, uint8_t secondary_bit) {
    return (uint8_t)(2 * ((value >> primary_bit) & 1) + ((value >> secondary_bit) & 1));
}

}  // namespace

int16_t mode_geometry(int16_t mode, screen_geometry& geometry) {
    const mode_row* row = mode >= 0 && mode <= 0xFF ? find_bios_mode((uint8_t)mode) : 0;
    if (row == 0 || !(row->flags & MODE_SAVED)) return -1;
    geometry = row->geometry;
    return mode;
}

bool adapter_has_dac() {
    // INT 10h AX=1A00h answers AL=1Ah on a VGA or an MCGA; BL is the active
    // display: 07h/08h a VGA, 0Ah-0Ch an MCGA.  Only a VGA has palette
    // registers in front of its DAC (an MCGA's BIOS has no AX=1009h read).
    video_regs regs = {0x1A00, 0, 0, 0, 0};
    video_bios(regs);
    uint8_t active = (uint8_t)regs.bx;
    return (uint8_t)regs.ax == 0x1A && (active == 0x07 || active == 0x08);
}

uint8_t* read_palette(int16_t colour_count) {
    if (colour_count > 16) {
        for (uint16_t i = 0; i < 48; ++i) palette_buffer[i] = standard_colors[i];
        video_regs regs = {0x1017, 0, 240, 0, palette_buffer + 48};
        video_bios(regs);
        for (uint16_t i = 48; i < 768; ++i) palette_buffer[i] = (uint8_t)(palette_buffer[i] << 2);
        return palette_buffer;
    }
    // The read starts from the palette registers as the BIOS sets them at
    // power-on, whose colours are the 16 standard ones: what the file gets
    // from an adapter whose BIOS does not answer it (an EGA's, an MCGA's).
    uint8_t registers[17];
    for (uint8_t i = 0; i < 17; ++i) registers[i] = power_on_palette[i];
    video_regs regs = {0x1009, 0, 0, 0, registers};
    video_bios(regs);
    if (adapter_has_dac()) {
        // The DAC stands between the palette registers and the screen:
        // entry i is the DAC register that palette register i selects.
        uint8_t dac[3];
        for (uint8_t i = 0; i < 16; ++i) {
            video_regs read = {0x1017, registers[i], 1, 0, dac};
            video_bios(read);
            for (uint8_t c = 0; c < 3; ++c) palette_buffer[3 * i + c] = (uint8_t)(dac[c] << 2);
        }
        return palette_buffer;
    }
    for (uint8_t i = 0; i < 16; ++i) {
        uint8_t v = registers[i];
        palette_buffer[3 * i] = (uint8_t)(ega_level(v, 2, 5) * 85);
        palette_buffer[3 * i + 1] = (uint8_t)(ega_level(v, 1, 4) * 85);
        palette_buffer[3 * i + 2] = (uint8_t)(ega_level(v, 0, 3) * 85);
    }
    return palette_buffer;
}

void select_read_plane(uint8_t plane) {
    port_out(0x3CE, 4);
    port_out(0x3CF, (uint8_t)(plane & 3));
}
