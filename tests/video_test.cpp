// The display adapter at the register level: memory decoding, the graphics
// controller's write and read modes, the DAC, the Super VGA bank registers,
// the video BIOS services and what the monitor shows.
#include <gtest/gtest.h>

#include <vector>

#include "sim/video.h"

namespace {

using sim::AdapterFamily;
using sim::Int10Regs;
using sim::Screen;
using sim::VideoAdapter;

// Drives a simulated adapter through its ports, memory windows and int 10h, then compares what
// comes back through reads and through the decoded screen. Adapters are local to a test, so no
// state passes between tests. Within a test the register helpers leave their index, and often a
// new register value, behind, so the order of calls matters: planes are filled while write mode 0
// is in force, and the latches hold whatever the last memory read loaded.
constexpr uint32_t kA000 = 0xa0000, kB800 = 0xb8000;

// A mode number below 100h leaves AH at 0, the mode set function; bit 7 of the number asks the
// BIOS to keep memory. The returned registers are dropped, so callers check bios_mode() or memory
// instead.
void set_mode(VideoAdapter& v, uint16_t mode) {
    Int10Regs r;
    r.ax = mode;
    v.int10(r);
}

void gc(VideoAdapter& v, uint8_t index, uint8_t value) {
    v.port_write(0x3ce, index);
    v.port_write(0x3cf, value);
}

uint8_t gc_read(VideoAdapter& v, uint8_t index) {
    v.port_write(0x3ce, index);
    return v.port_read(0x3cf);
}

void seq(VideoAdapter& v, uint8_t index, uint8_t value) {
    v.port_write(0x3c4, index);
    v.port_write(0x3c5, value);
}

// Reading 3DAh makes the next write to 3C0h an index. An index without bit 5 cuts the palette off
// from the display, so the closing 20h turns the picture back on. That leaves the port waiting for
// data, which is harmless because the next call starts with another reset.
void attr(VideoAdapter& v, uint8_t index, uint8_t value) {
    v.port_read(0x3da);
    v.port_write(0x3c0, index);
    v.port_write(0x3c0, value);
    v.port_write(0x3c0, 0x20);
}

// Changes read map select for good and depends on read mode 0. The read also reloads the latches
// of all four planes, so calling this between a latch load and the write under test would spoil
// the test.
uint8_t read_plane(VideoAdapter& v, uint32_t address, uint8_t plane) {
    gc(v, 4, plane);
    return v.mem_read(address);
}

// Puts one byte into each plane at an address of a planar mode.
void fill_planes(VideoAdapter& v, uint32_t address, const uint8_t (&bytes)[4]) {
    for (uint8_t p = 0; p < 4; ++p) {
        // Map mask bit p enables plane p alone. The byte arrives unchanged only with write mode 0,
        // no rotation or set/reset, and a full bit mask, as after a mode set.
        seq(v, 2, uint8_t(1 << p));
        v.mem_write(address, bytes[p]);
    }
    // Later writes in the tests expect all four planes to be enabled.
    seq(v, 2, 0x0f);
}

// Returns the DAC index after the palette registers, not the raw colour: colour 9 in mode 12h
// gives 39h. Coordinates are not range checked.
uint8_t pixel(const Screen& s, int x, int y) { return s.index[size_t(y) * s.width + x]; }

// ---------------------------------------------------------------------------
// Graphics controller and sequencer
// ---------------------------------------------------------------------------

TEST(VideoPlanar, WriteModesCombineDataLatchesAndBitMask) {
    const uint8_t kBefore[4] = {0xf0, 0x0f, 0xaa, 0x55};
    struct Case {
        const char* name;
        uint8_t set_reset, enable_sr, rotate, mode, mask, value;
        uint8_t expect[4];
    };
    // Rotate holds the count in bits 2-0 and the latch function in bits 4-3: 08h and, 10h or, 18h
    // xor. Last case: 0Fh rotated right by 2 is C3h, which acts as the bit mask. Set/reset 5 puts
    // ones in planes 0 and 2, so F0h becomes F3h and AAh becomes EBh; planes 1 and 3 get zeros
    // there, so 0Fh becomes 0Ch and 55h becomes 14h.
    const Case cases[] = {
        {"mode 0 plain", 0, 0, 0x00, 0, 0xff, 0x3c, {0x3c, 0x3c, 0x3c, 0x3c}},
        {"mode 0 set/reset on planes 0,1", 0x01, 0x03, 0x00, 0, 0xff, 0x3c, {0xff, 0x00, 0x3c, 0x3c}},
        {"mode 0 rotate by 4", 0, 0, 0x04, 0, 0xff, 0x3c, {0xc3, 0xc3, 0xc3, 0xc3}},
        {"mode 0 xor", 0, 0, 0x18, 0, 0xff, 0xff, {0x0f, 0xf0, 0x55, 0xaa}},
        {"mode 0 and, bit mask 0Fh", 0, 0, 0x08, 0, 0x0f, 0x00, {0xf0, 0x00, 0xa0, 0x50}},
        {"mode 2 colour 6", 0, 0, 0x00, 2, 0xff, 0x06, {0x00, 0xff, 0xff, 0x00}},
        {"mode 2 bit mask 80h keeps the latches", 0, 0, 0x00, 2, 0x80, 0x0f, {0xf0, 0x8f, 0xaa, 0xd5}},
        {"mode 3 value masks set/reset", 0x05, 0, 0x00, 3, 0xff, 0xf0, {0xf0, 0x0f, 0xfa, 0x05}},
        {"mode 0 or, set/reset on planes 2,3", 0x0c, 0x0c, 0x10, 0, 0xff, 0x01, {0xf1, 0x0f, 0xff, 0xff}},
        {"mode 3 rotated value masks set/reset", 0x05, 0, 0x02, 3, 0xff, 0x0f, {0xf3, 0x0c, 0xeb, 0x14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoAdapter v(AdapterFamily::vga);
        set_mode(v, 0x12);
        // Must come before the case's registers are loaded, since filling relies on the mode set's
        // write mode 0 and full bit mask.
        fill_planes(v, kA000 + 100, kBefore);
        gc(v, 0, c.set_reset);
        gc(v, 1, c.enable_sr);
        gc(v, 3, c.rotate);
        gc(v, 5, c.mode);
        gc(v, 8, c.mask);
        v.mem_read(kA000 + 100);  // load the latches
        v.mem_write(kA000 + 100, c.value);
        gc(v, 5, 0);
        for (uint8_t p = 0; p < 4; ++p) EXPECT_EQ(read_plane(v, kA000 + 100, p), c.expect[p]) << "plane " << int(p);
    }
}

// Write mode 1 stores the latches of the last read, whatever the CPU's byte
// and the bit mask, in the planes the map mask enables: a copy of another
// address's four planes at once.
TEST(VideoPlanar, WriteMode1CopiesTheLatchesToTheEnabledPlanes) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x12);
    fill_planes(v, kA000 + 10, {0x12, 0x34, 0x56, 0x78});
    fill_planes(v, kA000 + 20, {0x9a, 0xbc, 0xde, 0xf0});
    gc(v, 5, 0x01);
    // Chosen to show up if it took part: with mask 0Fh and CPU byte 00h, plane 0 would end as 10h
    // instead of 12h.
    gc(v, 8, 0x0f);
    seq(v, 2, 0x0b);  // plane 2 keeps its byte
    v.mem_read(kA000 + 10);
    v.mem_write(kA000 + 20, 0x00);
    seq(v, 2, 0x0f);
    gc(v, 5, 0x00);
    const uint8_t expect[4] = {0x12, 0x34, 0xde, 0x78};
    for (uint8_t p = 0; p < 4; ++p) EXPECT_EQ(read_plane(v, kA000 + 20, p), expect[p]) << "plane " << int(p);
}

TEST(VideoPlanar, LatchReadKeepsNeighbourPixelThroughWriteMode2) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x12);
    gc(v, 5, 0x02);
    gc(v, 8, 0x80);
    // Loads the zeros left by the mode set, so the seven pixels outside the bit mask are written
    // back as 0.
    v.mem_read(kA000);
    v.mem_write(kA000, 0x05);  // pixel 0
    gc(v, 8, 0x40);
    v.mem_read(kA000);
    v.mem_write(kA000, 0x09);  // pixel 1, pixel 0 comes back from the latches
    // Without a read of this byte the latches hold another byte's planes.
    v.mem_read(kA000 + 80);    // row 1, all 0
    // Bit 5 is the third pixel of a byte, hence pixel 8 + 2 = 10 for the write to byte 1.
    gc(v, 8, 0x20);
    v.mem_write(kA000 + 1, 0x0c);  // byte 1: pixel 10 = 12, the rest from row 1
    Screen s = v.screen();
    ASSERT_TRUE(s.graphics);
    EXPECT_EQ(pixel(s, 0, 0), 0x05);
    EXPECT_EQ(pixel(s, 1, 0), 0x39);  // palette register 9 of mode 12h
    EXPECT_EQ(pixel(s, 2, 0), 0x00);
    EXPECT_EQ(pixel(s, 10, 0), 0x3c);
    EXPECT_EQ(pixel(s, 9, 0), 0x00);
}

TEST(VideoPlanar, MapMaskSelectsPlanesAndReadMapSelectsTheReadPlane) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x10);
    // Mask 05h enables planes 0 and 2, mask 0Ah planes 1 and 3. The second write must leave FFh
    // standing in the first pair.
    seq(v, 2, 0x05);
    v.mem_write(kA000 + 7, 0xff);
    seq(v, 2, 0x0a);
    v.mem_write(kA000 + 7, 0x81);
    const uint8_t expect[4] = {0xff, 0x81, 0xff, 0x81};
    for (uint8_t p = 0; p < 4; ++p) EXPECT_EQ(read_plane(v, kA000 + 7, p), expect[p]);
    EXPECT_EQ(read_plane(v, kA000 + 7, 4 + 1), 0x81) << "read map select has two bits";
}

TEST(VideoPlanar, ReadMode1ComparesColours) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x12);
    fill_planes(v, kA000, {0xf0, 0xcc, 0x00, 0xff});  // pixels 0,1: 1+2+8; 2,3: 1+8; ...
    // Bit 3 selects read mode 1, where the CPU gets a 1 bit for each pixel whose colour matches
    // register 2. Register 7 names the planes that are compared. Pixels 0-1 are colour 11, 2-3 are
    // 9, 4-5 are 10 and 6-7 are 8, so comparing all planes gives C0h.
    gc(v, 5, 0x08);
    gc(v, 2, 0x0b);  // colour 11
    gc(v, 7, 0x0f);
    EXPECT_EQ(v.mem_read(kA000), 0xc0);
    gc(v, 7, 0x09);  // planes 1 and 2 do not matter: colours 9 and 11 match
    EXPECT_EQ(v.mem_read(kA000), 0xf0);
}

// ---------------------------------------------------------------------------
// Memory windows
// ---------------------------------------------------------------------------

TEST(VideoWindows, CgaModesInterleaveRowsAtB800) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x04);
    v.mem_write(kB800 + 0x2000, 0xc0);  // row 1, pixel 0 = 3
    EXPECT_EQ(v.mem_read(0xba000), 0xc0) << "B800:2000h and BA00:0000h are one byte";
    // Two bits per pixel, leftmost in the high bits: 1Bh is 0, 1, 2, 3 and E4h is 3, 2, 1, 0.
    v.mem_write(kB800 + 0, 0x1b);   // even address: plane 0
    v.mem_write(kB800 + 1, 0xe4);   // odd address: plane 1
    EXPECT_EQ(v.mem_read(kB800 + 0), 0x1b);
    EXPECT_EQ(v.mem_read(kB800 + 1), 0xe4);
    EXPECT_EQ(v.mem_read(kA000), 0xff) << "A000h is not decoded";
    Screen s = v.screen();
    ASSERT_EQ(s.width, 320);
    ASSERT_EQ(s.height, 200);
    // Byte 0 of row 0 = 1Bh: pixels 0, 1, 2, 3.  Palette 00 13 15 17.
    EXPECT_EQ(pixel(s, 0, 0), 0x00);
    EXPECT_EQ(pixel(s, 1, 0), 0x13);
    EXPECT_EQ(pixel(s, 2, 0), 0x15);
    EXPECT_EQ(pixel(s, 3, 0), 0x17);
    EXPECT_EQ(pixel(s, 4, 0), 0x17) << "byte 1 = E4h, pixel 4 = 3";
    EXPECT_EQ(pixel(s, 0, 1), 0x17);
    // DAC components have six bits and the screen scales them by 4, so full intensity is 63 * 4 =
    // 252, not 255.
    EXPECT_EQ(s.rgb[3 * (320 * 1 + 0)], 252) << "DAC 17h is white";

    // The mode set clears memory, so the CGA bytes written above cannot show up in the new
    // picture.
    set_mode(v, 0x06);
    // Odd rows start at 2000h, and row 3 is the second of them, hence + 80. Bit 0 is the last of
    // the byte's eight pixels.
    v.mem_write(kB800 + 0x2000 + 80, 0x01);  // row 3, pixel 7
    v.mem_write(kB800 + 1, 0x80);           // row 0, pixel 8
    s = v.screen();
    ASSERT_EQ(s.width, 640);
    EXPECT_EQ(pixel(s, 7, 3), 0x17);
    EXPECT_EQ(pixel(s, 6, 3), 0x00);
    EXPECT_EQ(pixel(s, 8, 0), 0x17);
    EXPECT_EQ(v.mem_read(kB800 + 1), 0x80);
}

TEST(VideoWindows, Chain4SpreadsMode13hOverThePlanes) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x13);
    // Chained addressing takes the plane from the low two address bits: 5 is plane 1 at address 4.
    v.mem_write(kA000 + 5, 0x77);
    v.mem_write(kA000 + 320 * 199 + 319, 0x42);
    EXPECT_EQ(v.mem_read(kA000 + 5), 0x77);
    Screen s = v.screen();
    EXPECT_EQ(pixel(s, 5, 0), 0x77);
    EXPECT_EQ(pixel(s, 319, 199), 0x42);
    // Unchained, the byte is in plane 1 at the address with the low two
    // bits cleared.
    seq(v, 4, 0x06);
    // Drops the 256-colour shift bit and keeps read mode 0, which read_plane needs.
    gc(v, 5, 0x00);
    EXPECT_EQ(read_plane(v, kA000 + 4, 1), 0x77);
    EXPECT_EQ(read_plane(v, kA000 + 5, 1), 0x00);
    // Chained again, the map mask still gates the planes.
    seq(v, 4, 0x0e);
    // 0Dh leaves out plane 1, where address 5 lands, so the write of 11h is lost and the old 77h
    // is read back.
    seq(v, 2, 0x0d);
    v.mem_write(kA000 + 5, 0x11);
    EXPECT_EQ(v.mem_read(kA000 + 5), 0x77);
}

// ---------------------------------------------------------------------------
// DAC and attribute controller
// ---------------------------------------------------------------------------

TEST(VideoDac, PortsAndBiosRoundTrip) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x13);
    v.port_write(0x3c8, 10);
    // Three writes make one register and the index then advances, so six values fill registers 10
    // and 11. Only the low six bits are kept: FFh reads back as 3Fh and 40h as 0.
    for (uint8_t c : {1, 2, 3, 0xff, 0x40, 63}) v.port_write(0x3c9, c);
    v.port_write(0x3c7, 10);
    std::vector<uint8_t> got;
    for (int i = 0; i < 6; ++i) got.push_back(v.port_read(0x3c9));
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 0x3f, 0x00, 63}));

    std::vector<uint8_t> block(256 * 3);
    // Staying below 64 lets the values survive the six-bit DAC, so the blocks can be compared byte
    // for byte.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i % 64);
    Int10Regs r;
    r.ax = 0x1012;
    r.cx = 256;
    r.buffer = block.data();
    v.int10(r);
    std::vector<uint8_t> back(240 * 3, 0xee);
    r = Int10Regs{};
    r.ax = 0x1017;
    // BX is the first register and CX the count: 16 + 240 reaches the end of the DAC, and the data
    // matches the written block from byte 16 * 3 = 48.
    r.bx = 16;
    r.cx = 240;
    r.buffer = back.data();
    v.int10(r);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), block.begin() + 48));

    v.mem_write(kA000, 200);
    Screen s = v.screen();
    EXPECT_EQ(s.rgb[0], block[600] * 4);
    EXPECT_EQ(s.rgb[2], block[602] * 4);
}

TEST(VideoAttribute, PaletteRegistersAndColourSelect) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x12);
    // An identity palette makes the DAC index equal to the colour, so the steps below show just
    // the colour select and mask effects. The 17th byte is the overscan colour.
    uint8_t regs[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x07};
    Int10Regs r;
    r.ax = 0x1002;
    r.buffer = regs;
    v.int10(r);
    uint8_t back[17] = {};
    r = Int10Regs{};
    r.ax = 0x1009;
    r.buffer = back;
    v.int10(r);
    EXPECT_TRUE(std::equal(regs, regs + 17, back));

    gc(v, 5, 0x02);
    v.mem_write(kA000, 0x09);  // 8 pixels of colour 9
    EXPECT_EQ(pixel(v.screen(), 0, 0), 0x09);
    attr(v, 0x14, 0x05);       // colour select: bits 7-6 = 01b, bits 5-4 = 01b
    // The palette register still supplies bits 5-4 here, so only bits 7-6 are added: 09h + 40h =
    // 49h.
    EXPECT_EQ(pixel(v.screen(), 0, 0), 0x49);
    // With bit 7 set, bits 5-4 come from colour select too: 49h becomes 59h.
    attr(v, 0x10, 0x81);       // palette bits 5-4 from colour select
    EXPECT_EQ(pixel(v.screen(), 0, 0), 0x59);
    attr(v, 0x12, 0x07);       // colour plane 3 disabled: colour 1
    EXPECT_EQ(pixel(v.screen(), 0, 0), 0x51);
    // The mask is applied last, to the finished DAC index: 51h and 0Fh give 01h.
    v.port_write(0x3c6, 0x0f); // pel mask
    EXPECT_EQ(pixel(v.screen(), 0, 0), 0x01);
}

TEST(VideoAttribute, FlipFlopResetByInputStatus) {
    VideoAdapter v(AdapterFamily::vga);
    v.port_read(0x3da);
    v.port_write(0x3c0, 0x31);  // index 11h with the screen on
    v.port_write(0x3c0, 0x2a);  // overscan
    v.port_write(0x3c0, 0x31);  // index again
    EXPECT_EQ(v.port_read(0x3c0), 0x31);
    EXPECT_EQ(v.port_read(0x3c1), 0x2a);
    // The two reads above do not move the index/data flip-flop, so this write is still taken as
    // the data for index 31h.
    v.port_write(0x3c0, 0x15);  // data: overscan
    v.port_read(0x3da);
    v.port_write(0x3c0, 0x31);  // after the reset: index
    EXPECT_EQ(v.port_read(0x3c1), 0x15);
}

TEST(VideoCrtc, TimingRegistersAreWriteProtected) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x12);
    auto crtc = [&](uint8_t i) {
        v.port_write(0x3d4, i);
        return v.port_read(0x3d5);
    };
    auto set = [&](uint8_t i, uint8_t value) {
        v.port_write(0x3d4, i);
        v.port_write(0x3d5, value);
    };
    // Bit 7 of register 11h locks registers 0-7, except bit 4 of register 7. Writing 0 there
    // therefore turns 3Eh into 2Eh.
    ASSERT_EQ(crtc(0x11) & 0x80, 0x80);
    set(0x00, 0x12);
    set(0x07, 0x00);
    EXPECT_EQ(crtc(0x00), 0x5f);
    EXPECT_EQ(crtc(0x07), 0x3e & ~0x10) << "only the line compare bit is writable";
    set(0x11, 0x0c);
    set(0x00, 0x12);
    EXPECT_EQ(crtc(0x00), 0x12);
    EXPECT_EQ(v.port_read(0x3b5), 0xff) << "colour adapter: no CRTC at 3B4h";
}

// ---------------------------------------------------------------------------
// Super VGA bank registers
// ---------------------------------------------------------------------------

void select_bank(VideoAdapter& v, int n, uint8_t ati_bits) {
    switch (v.family()) {
    // Write segment in bits 2-0, read segment in bits 5-3: multiplying by 9 sets both, so bank 1
    // is 49h. Banks above 7 would run out of the fields.
    case AdapterFamily::et3000: v.port_write(0x3cd, uint8_t(0x40 + 9 * n)); break;
    // The bank register takes writes only once 0Fh holds 05h, so the unlock comes first. It counts
    // in 4 KB steps, and 10h of them make a 64 KB bank.
    case AdapterFamily::paradise: gc(v, 0x0f, 0x05); gc(v, 0x09, uint8_t(0x10 * n)); break;
    case AdapterFamily::ati:
        v.port_write(0x1ce, 0xb2);
        // The bank number starts at bit 1. ati_bits must be clear in the bits it uses, or the
        // addition would carry: 21h + 2 * 4 = 29h.
        v.port_write(0x1cf, uint8_t(ati_bits + 2 * n));
        break;
    default: break;
    }
}

TEST(VideoSuperVga, BankSwitchingAcrossRow102) {
    struct Case {
        AdapterFamily family;
        uint8_t mode;
        int height;
    };
    const Case cases[] = {{AdapterFamily::et3000, 0x2e, 480},
                          {AdapterFamily::paradise, 0x5e, 400},
                          {AdapterFamily::paradise, 0x5f, 480},
                          {AdapterFamily::ati, 0x62, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        VideoAdapter v(c.family);
        set_mode(v, c.mode);
        const uint8_t ati_bits = 0x21;  // bits the ati bank value carries along
        select_bank(v, 0, ati_bits);
        // Row 102 starts at 640 * 102 = 65280, so the 64 KB boundary falls between x = 255 and x =
        // 256. Row 103 then starts at 65920 - 65536 = 384 in bank 1.
        v.mem_write(kA000 + 65535, 0xab);  // (255, 102)
        select_bank(v, 1, ati_bits);
        v.mem_write(kA000 + 0, 0xcd);      // (256, 102)
        v.mem_write(kA000 + 384, 0x5a);    // (0, 103)
        EXPECT_EQ(v.mem_read(kA000 + 0), 0xcd);
        // The last of 640 * 480 pixels is at 307199, in bank 4 at offset 45055; with 400 rows it
        // is at 255999, in bank 3 at offset 59391.
        select_bank(v, 4 - (c.height == 400), ati_bits);
        v.mem_write(kA000 + (640u * (c.height - 1) + 639) % 65536, 0x77);  // last pixel
        select_bank(v, 0, ati_bits);
        EXPECT_EQ(v.mem_read(kA000 + 65535), 0xab);
        Screen s = v.screen();
        ASSERT_EQ(s.width, 640);
        ASSERT_EQ(s.height, c.height);
        EXPECT_EQ(pixel(s, 255, 102), 0xab);
        EXPECT_EQ(pixel(s, 256, 102), 0xcd);
        EXPECT_EQ(pixel(s, 0, 103), 0x5a);
        EXPECT_EQ(pixel(s, 639, c.height - 1), 0x77);
        EXPECT_EQ(pixel(s, 254, 102), 0x00);
        if (c.family == AdapterFamily::ati) {
            v.port_write(0x1ce, 0xb2);
            // Bank 0 was selected last, so the register should hold the carried bits alone.
            EXPECT_EQ(v.port_read(0x1cf), ati_bits) << "other bits stored";
        }
    }
}

TEST(VideoSuperVga, Et3000SeparateReadAndWriteSegments) {
    VideoAdapter v(AdapterFamily::et3000);
    set_mode(v, 0x2e);
    EXPECT_EQ(v.port_read(0x3cd), 0x40) << "mode set selects segment 0, 64 KB segments";
    v.port_write(0x3cd, 0x40 | 0x02);         // write segment 2, read segment 0
    v.mem_write(kA000 + 10, 0x99);
    // Reading 0 shows that the write went to segment 2 and not to the segment being read.
    EXPECT_EQ(v.mem_read(kA000 + 10), 0x00);
    v.port_write(0x3cd, 0x40 | (2 << 3));     // read segment 2
    EXPECT_EQ(v.mem_read(kA000 + 10), 0x99);
}

TEST(VideoSuperVga, ParadiseBankRegisterLocks) {
    VideoAdapter v(AdapterFamily::paradise);
    set_mode(v, 0x5f);
    EXPECT_EQ(gc_read(v, 0x0f), 0x00) << "mode set leaves the registers locked";
    gc(v, 0x09, 0x10);  // locked: ignored
    // Were the locked write above obeyed, this byte would land 64 KB further on, and the read
    // through bank 0 below would miss it.
    v.mem_write(kA000, 0x31);
    gc(v, 0x0f, 0x05);
    EXPECT_EQ(gc_read(v, 0x0f), 0x05);
    EXPECT_EQ(gc_read(v, 0x09), 0x00);
    gc(v, 0x09, 0x01);  // window at 4 KB
    EXPECT_EQ(gc_read(v, 0x09), 0x01);
    EXPECT_EQ(v.mem_read(kA000), 0x00);
    gc(v, 0x09, 0x00);
    EXPECT_EQ(v.mem_read(kA000), 0x31);
    gc(v, 0x09, 0x01);
    gc(v, 0x0f, 0x00);
    EXPECT_EQ(gc_read(v, 0x09), 0x00) << "locked registers read 0";
    gc(v, 0x0f, 0x05);
    EXPECT_EQ(gc_read(v, 0x09), 0x01) << "the bank survived the lock";
    v.mem_write(kA000, 0x32);
    // The window was still 4 KB in when 32h was written, so the byte is pixel 4096: row 6, x =
    // 4096 - 6 * 640 = 256.
    EXPECT_EQ(pixel(v.screen(), 4096 % 640, 4096 / 640), 0x32);
}

TEST(VideoSuperVga, RegistersAFamilyLacksAreIgnored) {
    for (AdapterFamily f : {AdapterFamily::vga, AdapterFamily::et3000, AdapterFamily::paradise, AdapterFamily::ati}) {
        SCOPED_TRACE(int(f));
        VideoAdapter v(f);
        EXPECT_EQ(v.handles_port(0x3cd), f == AdapterFamily::et3000);
        EXPECT_EQ(v.handles_port(0x1ce), f == AdapterFamily::ati);
        EXPECT_EQ(v.handles_port(0x1cf), f == AdapterFamily::ati);
        EXPECT_EQ(v.extended_port(), f == AdapterFamily::ati ? 0x1ce : 0);
        // Mode 13h with a pixel; foreign bank writes must not move the window.
        set_mode(v, 0x13);
        v.mem_write(kA000 + 3, 0x66);
        // On an adapter that obeyed it, 49h would move both segments to bank 1 and the pixel would
        // vanish from the window. The bank values below would do the same.
        if (f != AdapterFamily::et3000) v.port_write(0x3cd, 0x49);
        if (f != AdapterFamily::paradise) {
            gc(v, 0x0f, 0x05);
            gc(v, 0x09, 0x10);
            EXPECT_EQ(gc_read(v, 0x09), 0x00);
            EXPECT_EQ(gc_read(v, 0x0f), 0x00);
        }
        if (f != AdapterFamily::ati) {
            v.port_write(0x1ce, 0xb2);
            v.port_write(0x1cf, 0x02);
        }
        EXPECT_EQ(v.mem_read(kA000 + 3), 0x66);
        EXPECT_EQ(gc_read(v, 5), 0x40) << "graphics controller unharmed";
    }
}

TEST(VideoSuperVga, ForeignModeNumbersAreIgnored) {
    struct Case {
        AdapterFamily family;
        uint8_t mode;
    };
    // Modes that belong to another family, plus 14h. The request must leave the mode, the memory
    // and the picture size as they were.
    const Case cases[] = {{AdapterFamily::vga, 0x2e}, {AdapterFamily::vga, 0x5f}, {AdapterFamily::vga, 0x62},
                          {AdapterFamily::et3000, 0x5e}, {AdapterFamily::paradise, 0x2e}, {AdapterFamily::ati, 0x5f},
                          {AdapterFamily::vga, 0x14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        VideoAdapter v(c.family);
        set_mode(v, 0x13);
        v.mem_write(kA000, 0x12);
        set_mode(v, c.mode);
        EXPECT_EQ(v.bios_mode(), 0x13);
        EXPECT_EQ(v.mem_read(kA000), 0x12);
        EXPECT_EQ(v.screen().width, 320);
    }
}

// ---------------------------------------------------------------------------
// Video BIOS
// ---------------------------------------------------------------------------

TEST(VideoBios, ModeSetClearsMemoryUnlessBit7) {
    VideoAdapter v(AdapterFamily::vga);
    set_mode(v, 0x13);
    v.mem_write(kA000 + 1000, 0x55);
    set_mode(v, 0x93);
    EXPECT_EQ(v.mem_read(kA000 + 1000), 0x55);
    Int10Regs r;
    r.ax = 0x0f00;
    r.bx = 0x1234;
    v.int10(r);
    // AH is the column count, 28h = 40; AL is mode 13h with bit 7 still set, although bios_mode()
    // reports it without that bit.
    EXPECT_EQ(r.ax, 0x2893) << "40 columns, bit 7 reports the kept memory";
    EXPECT_EQ(r.bx, 0x0034) << "page 0, BL untouched";
    EXPECT_EQ(v.bios_mode(), 0x13);
    set_mode(v, 0x13);
    EXPECT_EQ(v.mem_read(kA000 + 1000), 0x00);
    set_mode(v, 0x03);
    // Text modes are cleared to blanks with attribute 07h, not to zeros.
    EXPECT_EQ(v.mem_read(kB800), 0x20);
    EXPECT_EQ(v.mem_read(kB800 + 1), 0x07);
    r = Int10Regs{};
    r.ax = 0x0f00;
    v.int10(r);
    EXPECT_EQ(r.ax, 0x5003);
}

TEST(VideoBios, DisplayCombinationAndRom) {
    VideoAdapter v(AdapterFamily::vga);
    Int10Regs r;
    r.ax = 0x1a00;
    v.int10(r);
    EXPECT_EQ(r.ax & 0xff, 0x1a);
    // BL 08h means a VGA with a colour display; BH 0 means no second adapter.
    EXPECT_EQ(r.bx, 0x0008);
    for (AdapterFamily f : {AdapterFamily::vga, AdapterFamily::ati}) {
        VideoAdapter a(f);
        EXPECT_EQ(a.rom_read(0xc0000), 0x55);
        EXPECT_EQ(a.rom_read(0xc0001), 0xaa);
        // Little-endian word at C000:0010h. On the ati family it gives the same port as
        // extended_port(), and on a plain VGA it is 0.
        uint16_t word = uint16_t(a.rom_read(0xc0010) | a.rom_read(0xc0011) << 8);
        EXPECT_EQ(word, f == AdapterFamily::ati ? 0x01ce : 0x0000);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < 0x8000; ++i) sum = uint8_t(sum + a.rom_read(0xc0000 + i));
        EXPECT_EQ(sum, 0) << "ROM checksum";
    }
}

TEST(VideoScreen, LastGraphicsPictureSurvivesTextMode) {
    VideoAdapter v(AdapterFamily::vga);
    EXPECT_FALSE(v.screen().graphics);
    set_mode(v, 0x13);
    v.mem_write(kA000 + 321, 0x0f);
    EXPECT_EQ(pixel(v.last_graphics_screen(), 1, 1), 0x0f) << "the current screen while in graphics";
    // Overwrites the display memory with text, so the picture checked below has to be one kept
    // from before the mode set.
    set_mode(v, 0x03);
    Screen now = v.screen();
    EXPECT_FALSE(now.graphics);
    EXPECT_EQ(now.mode, 3);
    Screen last = v.last_graphics_screen();
    ASSERT_TRUE(last.graphics);
    EXPECT_EQ(last.mode, 0x13);
    EXPECT_EQ(pixel(last, 1, 1), 0x0f);
    EXPECT_EQ(last.rgb[3 * 321], 252);
}

}  // namespace
