// The display-style tables, their check rows and threshold matrices, the
// style table of the EGA modes and the palette of mode 18.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/driver.h"
#include "render/render.h"

namespace {

enum : uint8_t { BLACK = 0, LIGHT_GRAY = 7, DARK_GRAY = 8, WHITE = 15 };

// Run lengths of consecutive equal values, with the values.
std::vector<std::pair<uint8_t, int>> runs(const uint8_t* row, int n) {
    std::vector<std::pair<uint8_t, int>> r;
    for (int i = 0; i < n; ++i) {
        if (r.empty() || r.back().first != row[i]) r.push_back({row[i], 0});
        ++r.back().second;
    }
    return r;
}

TEST(EgaTables, BandsByRawSample) {
    struct Band {
        const uint8_t* table;
        const char* name;
        std::vector<std::pair<uint8_t, int>> runs;  // colour, length, from raw sample 0
    };
    const Band bands[] = {
        {ega_high_contrast, "high contrast", {{WHITE, 33}, {BLACK, 31}}},
        {ega_solid_grays, "solid grays", {{WHITE, 20}, {LIGHT_GRAY, 14}, {DARK_GRAY, 14}, {BLACK, 16}}},
        {ega_false_color, "false color",
         {{15, 9}, {14, 4}, {13, 4}, {12, 3}, {11, 3}, {10, 4}, {9, 3}, {8, 3},
          {7, 4}, {6, 3}, {5, 4}, {4, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4}}},
    };
    for (const Band& b : bands) EXPECT_EQ(runs(b.table, 64), b.runs) << b.name;
}

TEST(EgaTables, DitherRowsFollowTheRankMatrix) {
    // Pattern row p = 4 * (x mod 4) + (y mod 4): white, light gray, dark
    // gray and black runs, in that order.  Worked out by hand from the
    // row's rank k in the 4 x 4 ordered matrix and the thresholds
    // 4 + floor(11 j / 9): row 1 (rank 8) is white below 13, light gray
    // below 33, dark gray below 52, so runs of 13, 20, 19 and 12.
    const std::array<std::array<int, 4>, 16> expected = {{
        {4, 19, 20, 21}, {13, 20, 19, 12}, {6, 20, 19, 19}, {16, 19, 20, 9},
        {21, 19, 20, 4}, {8, 20, 20, 16}, {18, 20, 19, 7}, {11, 19, 20, 14},
        {7, 20, 19, 18}, {17, 20, 19, 8}, {5, 19, 20, 20}, {15, 19, 20, 10},
        {19, 20, 20, 5}, {12, 20, 19, 13}, {22, 19, 20, 3}, {10, 19, 20, 15},
    }};
    for (int p = 0; p < 16; ++p) {
        const uint8_t* row = ega_dither + 64 * p;
        std::vector<std::pair<uint8_t, int>> want = {
            {WHITE, expected[p][0]}, {LIGHT_GRAY, expected[p][1]}, {DARK_GRAY, expected[p][2]}, {BLACK, expected[p][3]}};
        EXPECT_EQ(runs(row, 64), want) << "pattern row " << p;
        for (int v : {0, 1, 2, 3}) EXPECT_EQ(row[v], WHITE) << p << " " << v;
        for (int v : {61, 62, 63}) EXPECT_EQ(row[v], BLACK) << p << " " << v;
        EXPECT_EQ(row[4], p == 0 ? LIGHT_GRAY : WHITE) << p;
    }
}

// Each pattern row of mode 4 (y mod 4) as runs of equal bytes over the
// levels 0 to 63.  Worked out by hand from the threshold matrix: field a
// (bits 7-6 for x mod 4 = 0 ... bits 1-0 for 3) of row b turns from 0 to 2
// at its threshold t, to 1 at t + 20 and to 3 at t + 40 (row 1, t = 21, 9,
// 19, 12: 0x20 at level 9, 0x22 at 12, 0x2A at 19, 0xAA at 21, 0x9A at
// 29 ...).  Row 0's runs are the published check row, 00 00 00 00 80 ...
TEST(Cga4Tables, DitherRowsByLevel) {
    const std::vector<std::pair<uint8_t, int>> rows[4] = {
        {{0x00, 4}, {0x80, 3}, {0x88, 7}, {0xA8, 3}, {0xAA, 7}, {0x6A, 3}, {0x66, 7}, {0x56, 3}, {0x55, 7}, {0xD5, 3},
         {0xDD, 7}, {0xFD, 3}, {0xFF, 7}},
        {{0x00, 9}, {0x20, 3}, {0x22, 7}, {0x2A, 2}, {0xAA, 8}, {0x9A, 3}, {0x99, 7}, {0x95, 2}, {0x55, 8}, {0x75, 3},
         {0x77, 7}, {0x7F, 2}, {0xFF, 3}},
        {{0x00, 5}, {0x08, 1}, {0x88, 9}, {0x8A, 1}, {0xAA, 9}, {0xA6, 1}, {0x66, 9}, {0x65, 1}, {0x55, 9}, {0x5D, 1},
         {0xDD, 9}, {0xDF, 1}, {0xFF, 8}},
        {{0x00, 10}, {0x02, 1}, {0x22, 9}, {0xA2, 2}, {0xAA, 8}, {0xA9, 1}, {0x99, 9}, {0x59, 2}, {0x55, 8}, {0x57, 1},
         {0x77, 9}, {0xF7, 2}, {0xFF, 2}},
    };
    for (int b = 0; b < 4; ++b) EXPECT_EQ(runs(cga4_dither + 64 * b, 64), rows[b]) << "pattern row " << b;
}

// Four equal rows of solid bands: levels 0-15 black (00h), 16-31 magenta
// (AAh), 32-47 cyan (55h), 48-63 white (FFh), every field alike.
TEST(Cga4Tables, SolidBands) {
    const std::vector<std::pair<uint8_t, int>> bands = {{0x00, 16}, {0xAA, 16}, {0x55, 16}, {0xFF, 16}};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(runs(cga4_solid + 64 * b, 64), bands) << "pattern row " << b;
}

int bits_set_in_cell(int level) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += __builtin_popcount(cga6_dither[64 * b + level]);
    return n;
}

TEST(Cga6Tables, DitherCheckRowAndCellCounts) {
    const uint8_t row0[64] = {
        0x00, 0x00, 0x00, 0x80, 0x88, 0x88, 0x88, 0x88, 0x88, 0xA8, 0xA8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
        0xAA, 0xEA, 0xEA, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    };
    EXPECT_EQ(std::vector<uint8_t>(cga6_dither, cga6_dither + 64), std::vector<uint8_t>(row0, row0 + 64));
    EXPECT_EQ(bits_set_in_cell(0), 0);
    EXPECT_EQ(bits_set_in_cell(1), 0);
    EXPECT_EQ(bits_set_in_cell(2), 1);
    EXPECT_EQ(cga6_dither[64 * 4 + 2], 0x08);  // row 4, column 4
    EXPECT_EQ(bits_set_in_cell(3), 2);
    EXPECT_EQ(bits_set_in_cell(4), 4);
    EXPECT_EQ(bits_set_in_cell(63), 64);
    // An ordered dither: a bit once set stays set at every brighter level.
    for (int b = 0; b < 8; ++b) {
        for (int level = 1; level < 64; ++level) {
            uint8_t lower = cga6_dither[64 * b + level - 1], here = cga6_dither[64 * b + level];
            ASSERT_EQ(lower & here, lower) << b << " " << level;
        }
    }
}

TEST(StyleTable, EachStyleFillsAllSixteenRows) {
    struct Case {
        uint8_t style;
        const uint8_t* row;  // the 64 bytes every pattern row repeats, or null for the dither
    };
    const Case cases[] = {{1, ega_high_contrast}, {2, nullptr}, {3, ega_solid_grays}, {4, ega_false_color}};
    for (const Case& c : cases) {
        for (uint8_t& b : render_table) b = 0xEE;
        settings.display_style = c.style;
        build_style_table();
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(render_table[i], c.row ? c.row[i % 64] : ega_dither[i]) << int(c.style) << " " << i;
        }
    }
    // A style outside 1 to 4 leaves the table as it was.
    for (uint8_t style : {0, 5}) {
        for (int i = 0; i < 1024; ++i) render_table[i] = (uint8_t)i;
        settings.display_style = style;
        build_style_table();
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(render_table[i], (uint8_t)i) << int(style);
    }
    reset_program_data();
}

TEST(Mode18Palette, IdentityRegistersAndGrayRamp) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mode18_palette_regs[i], i);
    EXPECT_EQ(mode18_palette_regs[16], 0);  // border
    const uint8_t ramp[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 53, 58, 63};
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(mode18_dac[3 * i + c], ramp[i]) << i << " " << c;
    }
}

}  // namespace
