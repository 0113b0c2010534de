// The video BIOS: its ROM, and the INT 10h services, which program the
// chip through its own ports as a real video BIOS does.
#include "sim/video_adapter.h"

namespace sim {

void VideoAdapter::State::build_rom() {
    rom[0] = 0x55;
    rom[1] = 0xaa;
    rom[2] = uint8_t(kRomSize / 512);
    rom[3] = 0xcb;  // initialisation entry: retf
    uint16_t ext = svga->rom_port;
    rom[0x10] = uint8_t(ext);
    rom[0x11] = uint8_t(ext >> 8);
    if (svga->rom_signature) memcpy(&rom[0x31], svga->rom_signature, strlen(svga->rom_signature));
    static const char kName[] = "LUMISIM VGA BIOS";
    memcpy(&rom[0x50], kName, sizeof kName - 1);
    uint8_t sum = 0;
    for (uint32_t i = 0; i + 1 < kRomSize; ++i) sum = uint8_t(sum + rom[i]);
    rom[kRomSize - 1] = uint8_t(-sum);
}

// Each family's BIOS puts its bank register back to bank 0 on a mode set.
void VideoAdapter::State::bios_bank_reset() { svga->bios_bank_reset(*this); }

// Graphics modes: the whole of video memory to 0.  Text modes: blanks with
// attribute 07h through the B800h window (characters in plane 0,
// attributes in plane 1), the rest 0.
void VideoAdapter::State::bios_clear_memory(const ModeInfo& m) {
    memset(mem.data(), 0, mem.size());
    if (m.layout != Layout::text) return;
    // With the graphics controller passing the CPU's byte through as it is
    // (write mode 0, no rotation, no set/reset, no logical function, every
    // bit), a write stores the byte in each plane the map mask enables:
    // the same stores straight away.  Any other setting goes the long way.
    const bool plain = (gc[5] & 3) == 0 && gc[3] == 0 && gc[1] == 0 && gc[8] == 0xff;
    if (plain) {
        for (int p = 0; p < 4; ++p) {
            if (!((seq[2] >> p) & 1)) continue;
            uint8_t* bytes = plane(p);
            const uint8_t v = (p & 1) ? 0x07 : 0x20;  // planes 1 and 3 attributes, 0 and 2 characters
            for (uint32_t a = 0; a < 0x8000; a += 2) bytes[a] = v;
        }
        return;
    }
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
        last_graphics.reset();
        last_graphics = std::make_shared<const State>(*this);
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
    // Every page's cursor to the top left (the CRTC's location is 0 from
    // the table); in a text mode the cursor type as the BIOS keeps it, in
    // the CGA's scan lines: 06h-07h.
    memset(bios_data + 0x50, 0, 16);
    if (m->layout == Layout::text) {
        bios_data[0x60] = 0x07;
        bios_data[0x61] = 0x06;
    }
}

// AH=02h, and the teletype's moves: the page's cursor in the BIOS data
// area; for page 0 in a text mode the CRTC's cursor location as well.
void VideoAdapter::State::set_cursor(uint8_t page, uint8_t column, uint8_t row) {
    page &= 7;
    bios_data[0x50 + 2 * page] = column;
    bios_data[0x51 + 2 * page] = row;
    if (page != 0 || !mode || mode->layout != Layout::text) return;
    uint16_t location = uint16_t(row * text_columns() + column);
    bios_crtc(0x0e, uint8_t(location >> 8));
    bios_crtc(0x0f, uint8_t(location));
}

// One cell of page 0 as a CPU write at B800h puts it: the character in
// plane 0, the attribute in plane 1.
void VideoAdapter::State::text_put(int cell, uint8_t ch, uint8_t attribute) {
    uint32_t off = (uint32_t(cell) * 2) & 0xfffe;
    write_planes(off, 0x05, ch);
    write_planes(off, 0x0a, attribute);
}

// AH=0Eh on page 0.  A printed character keeps the attribute of its cell;
// the row scrolled in at the bottom is blanks with attribute 07h.
void VideoAdapter::State::teletype(uint8_t c) {
    const int columns = text_columns(), rows = kTextRows;
    const bool text = mode && mode->layout == Layout::text;
    int column = bios_data[0x50] < columns ? bios_data[0x50] : columns - 1;
    int row = bios_data[0x51] < rows ? bios_data[0x51] : rows - 1;
    switch (c) {
    case 0x07:  // bell
        return;
    case 0x08:
        if (column > 0) --column;
        break;
    case 0x0a:
        ++row;
        break;
    case 0x0d:
        column = 0;
        break;
    default:
        if (text) {
            uint32_t off = uint32_t(row * columns + column) * 2;
            write_planes(off, 0x05, c);
        }
        if (++column == columns) {
            column = 0;
            ++row;
        }
        break;
    }
    if (row == rows) {
        row = rows - 1;
        if (text) {
            for (int cell = 0; cell < (rows - 1) * columns; ++cell)
                text_put(cell, plane(0)[2 * (cell + columns)], plane(1)[2 * (cell + columns)]);
            for (int cell = (rows - 1) * columns; cell < rows * columns; ++cell) text_put(cell, 0x20, 0x07);
        }
    }
    set_cursor(0, uint8_t(column), uint8_t(row));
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

uint8_t VideoAdapter::rom_read(uint32_t address) const {
    uint32_t off = address - 0xc0000;
    return off < kRomSize ? s_->rom[off] : 0xff;
}

uint16_t VideoAdapter::extended_port() const { return s_->svga->rom_port; }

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
    case 0x02: s_->set_cursor(uint8_t(regs.bx >> 8), uint8_t(regs.dx), uint8_t(regs.dx >> 8)); break;
    case 0x03: {  // BH page -> DH row, DL column; CX the cursor type
        const uint8_t* b = s_->bios_data;
        const int page = (regs.bx >> 8) & 7;
        regs.dx = uint16_t(b[0x51 + 2 * page] << 8 | b[0x50 + 2 * page]);
        regs.cx = uint16_t(b[0x61] << 8 | b[0x60]);
        break;
    }
    case 0x0e: s_->teletype(uint8_t(regs.ax)); break;
    case 0x0f: s_->get_mode(regs); break;
    case 0x10: s_->palette_service(regs); break;
    case 0x1a: s_->display_combination(regs); break;
    default: break;
    }
}

void VideoAdapter::teletype(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) s_->teletype(uint8_t(text[i]));
}

void VideoAdapter::set_bios_data(uint8_t* area) {
    memcpy(area + 0x50, s_->bios_data + 0x50, 0x12);  // the cursors and the cursor type
    s_->bios_data = area;
}

void VideoAdapter::set_display_code(uint8_t code) { s_->display_code = code; }

uint8_t VideoAdapter::bios_mode() const { return s_->mode_number; }

}  // namespace sim
