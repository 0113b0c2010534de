// The PCX writer: run-length coding, the file layout, and whole files read
// back by independent decoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "export/export.h"
#include "tests/harness.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

// Checks the PCX writer from its smallest part up to whole files. encode() feeds single lines to
// pcx_encode for comparison with hand-coded bytes, and the geometry table is checked on its own.
// The file tests then run the whole driver in a simulated machine and read PIC.PCX back from its
// scratch directory. They check header and palette at fixed offsets, and outside decoders must
// reproduce the machine's last graphics screen.
std::vector<uint8_t> encode(const std::vector<uint8_t>& line) {
    // A lone byte of 0xC0 or more is coded as two bytes, so twice the line is the worst case. The
    // resize below then cuts the buffer to the length pcx_encode returns.
    std::vector<uint8_t> out(2 * line.size() + 2);
    out.resize(pcx_encode(line.data(), out.data(), (uint16_t)line.size()));
    return out;
}

std::vector<uint8_t> repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

TEST(PcxEncode, Runs) {
    struct Case {
        std::vector<uint8_t> line, coded;
    };
    // A count byte is 0xC0 plus the run length, at most 63. Single bytes below 0xC0 stand for
    // themselves, while higher ones need a count of one to avoid being read as a count. So 64
    // times 0xC5 becomes FF C5 C1 C5, and 320 equal bytes become five runs of 63 and one of 5
    // (0xC5).
    const Case cases[] = {
        {{0xBF}, {0xBF}},
        {{0xC0}, {0xC1, 0xC0}},
        {{0x41, 0x41}, {0xC2, 0x41}},
        {repeat(0x41, 63), {0xFF, 0x41}},
        {repeat(0x41, 64), {0xFF, 0x41, 0x41}},
        {repeat(0xC5, 64), {0xFF, 0xC5, 0xC1, 0xC5}},
        {{1, 2, 2, 3}, {1, 0xC2, 2, 3}},
        {repeat(0x10, 320), {0xFF, 0x10, 0xFF, 0x10, 0xFF, 0x10, 0xFF, 0x10, 0xFF, 0x10, 0xC5, 0x10}},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.line), c.coded) << ::testing::PrintToString(c.line);
}

TEST(ModeGeometry, Table) {
    screen_geometry g{};
    // A mode without a geometry gives -1, and a known one returns its own number. Modes 46 and 98
    // (0x62) are among the refused, although the driver takes both after /m.
    for (int mode : {3, 7, 12, 46, 0x62}) EXPECT_EQ(mode_geometry((int16_t)mode, g), -1) << mode;
    ASSERT_EQ(mode_geometry(19, g), 19);
    EXPECT_EQ(g.bits_per_pixel, 8);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);
    EXPECT_EQ(g.planes, 1);
    EXPECT_EQ(g.bytes_per_line, 320);
    // These pairs are compared only with each other, so the test holds them equal without fixing
    // their values.
    screen_geometry a{}, b{};
    mode_geometry(5, a), mode_geometry(4, b);
    EXPECT_EQ(std::make_tuple(a.width, a.planes, a.bytes_per_line), std::make_tuple(b.width, b.planes, b.bytes_per_line));
    mode_geometry(15, a), mode_geometry(16, b);
    EXPECT_EQ(std::make_tuple(a.height, a.planes, a.bytes_per_line), std::make_tuple(b.height, b.planes, b.bytes_per_line));
}

// Runs a decoder command that writes raw RGB bytes for `file` to standard
// output.
std::string decode(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // An empty result differs from the expected picture, so a decoder that cannot be started fails
    // the caller's check.
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PcxFile, Mode19LayoutAndIndependentDecoders) {
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
    ASSERT_EQ(r.exit_status, 0);
    std::string f = lumitest::read_file(dir.file("PIC.PCX"));
    // Header and trailer must both fit before the fixed offsets are read; a shorter file would
    // also make f.size() - 769 wrap around.
    ASSERT_GT(f.size(), 128u + 769u);
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. Words are
    // stored low byte first: 3F 01 reads as 319.
    auto byte = [&](size_t i) { return (uint8_t)f[i]; };
    auto word = [&](size_t i) { return byte(i) | byte(i + 1) << 8; };
    EXPECT_EQ(byte(0), 10);
    EXPECT_EQ(byte(1), 5);
    EXPECT_EQ(byte(2), 1);
    EXPECT_EQ(byte(3), 8);
    EXPECT_EQ(word(4), 0);
    EXPECT_EQ(word(6), 0);
    // The window holds the last column and row, not the size, hence 319 and 199 for 320 by 200.
    EXPECT_EQ(word(8), 319);
    EXPECT_EQ(word(10), 199);
    EXPECT_EQ(word(12), 320);
    EXPECT_EQ(word(14), 200);
    EXPECT_EQ(f.substr(16, 48), std::string((const char*)standard_colors, 48));
    EXPECT_EQ(byte(64), 0);
    EXPECT_EQ(byte(65), 1);
    EXPECT_EQ(word(66), 320);
    EXPECT_EQ(f.substr(68, 60), std::string(60, '\0'));
    // The trailer is one marker byte followed by 256 colours of 3 bytes, 769 in all.
    size_t trailer = f.size() - 769;
    EXPECT_EQ(byte(trailer), 0x0C);
    EXPECT_EQ(f.substr(trailer + 1, 48), f.substr(16, 48));
    // Palette entries 16 to 79 are the gray ramp times 4, the rest black.
    for (int i = 16; i < 256; ++i) {
        // Entry 17 gives 4 and entry 79 gives 63 * 4 = 252, so the product fits in a byte.
        uint8_t want = i < 80 ? (uint8_t)((i - 16) * 4) : 0;
        EXPECT_EQ(byte(trailer + 1 + 3 * i), want) << i;
    }

    sim::Screen screen = m.video().last_graphics_screen();
    std::string expected(screen.rgb.begin(), screen.rgb.end());
    std::string path = dir.file("PIC.PCX");
    if (have("convert")) EXPECT_TRUE(decode("convert '" + path + "' -depth 8 rgb:-") == expected) << "ImageMagick";
    else ADD_FAILURE() << "ImageMagick's convert is missing (tools/install-deps installs it)";
    if (have("pcxtoppm")) {
        std::string ppm = decode("pcxtoppm '" + path + "' 2>/dev/null");
        ASSERT_GE(ppm.size(), expected.size());
        EXPECT_EQ(ppm.substr(0, 2), "P6");
        // The PPM text header varies in length, so only the tail, as long as the picture, is
        // compared.
        EXPECT_TRUE(ppm.substr(ppm.size() - expected.size()) == expected) << "netpbm";
    } else {
        ADD_FAILURE() << "netpbm's pcxtoppm is missing";
    }
    // The probe and the decoding name the same interpreter, so finding Pillow here means that the
    // command below has it too.
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0) {
        std::string pil = decode("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" + path + "'");
        EXPECT_TRUE(pil == expected) << "Pillow";
    } else {
        ADD_FAILURE() << "Pillow is missing";
    }
}

// An MCGA's BIOS has no palette registers to read back: the 16 header
// colours of its 2- and 4-colour pictures are the standard colours, never
// what an unanswered read left in memory.
TEST(PcxFile, HeaderColoursOnAnMcga) {
    // Written out here instead of using standard_colors, so a change to the program's table makes
    // this test fail.
    const uint8_t standard[48] = {0,   0,   0,   0,   0,   170, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170,
                                  0,   170, 170, 85,  0,   170, 170, 170, 85,  85,  85,  85,  85,  255, 85,  255,
                                  85,  85,  255, 255, 255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255};
    for (uint8_t code : {0x0A, 0x0B, 0x0C}) {
        for (const char* mode : {"/m4", "/m6"}) {
            ScratchDir dir;
            sim::Machine m(lumitest::config_in(dir));
            // The code must be set before the run, since the driver would otherwise see the
            // default adapter.
            m.video().set_display_code(code);
            ASSERT_EQ(sim::run_driver(m, {mode, "PIC.PCX"}).exit_status, 0);
            std::string f = lumitest::read_file(dir.file("PIC.PCX"));
            ASSERT_GT(f.size(), 128u);
            EXPECT_EQ(f.substr(16, 48), std::string((const char*)standard, 48)) << mode << " code " << (int)code;
        }
    }
}

TEST(PcxFile, ReplacesAnExistingFile) {
    ScratchDir dir;
    // The old file is longer than the new picture, so leftover bytes after the new end would fail
    // the size check. The final listing also rules out a stray second file.
    lumitest::write_file(dir.file("PIC.PCX"), std::string(100000, 'x'));
    sim::Machine m(lumitest::config_in(dir));
    ASSERT_EQ(sim::run_driver(m, {"PIC.PCX"}).exit_status, 0);
    std::string f = lumitest::read_file(dir.file("PIC.PCX"));
    EXPECT_LT(f.size(), 100000u);
    EXPECT_EQ((uint8_t)f[0], 10);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"PIC.PCX"});
}

}  // namespace
