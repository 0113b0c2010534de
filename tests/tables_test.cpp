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
    // gray and black runs, in that order.
    const std::array<std::array<int, 4>, 16> expected = {{
        {4, 19, 20, 21}, {13, 20, 19, 12}, {6, 20, 19, 19}, {16, 19, 20, 9},
        {21, 19, 20, 4}, {8, 20, 20, 16}, {18, 20, 19, 7}, {11, 19, 20, 14},
        {7, 20, 19, 18}, {17, 20, 19, 8}, {5, 19, 20, 20}, {15, 19, 20, 10},
        {19, 20, 20, 5}, {12, 20, 19, 13}, {22, 19, 20, 3}, {10, 19, 20, 15},
    }};
    const int rank[4][4] = {{0, 8, 2, 10}, {14, 4, 12, 6}, {3, 11, 1, 9}, {13, 7, 15, 5}};
    for (int p = 0; p < 16; ++p) {
        const uint8_t* row = ega_dither + 64 * p;
        std::vector<std::pair<uint8_t, int>> want = {
            {WHITE, expected[p][0]}, {LIGHT_GRAY, expected[p][1]}, {DARK_GRAY, expected[p][2]}, {BLACK, expected[p][3]}};
        EXPECT_EQ(runs(row, 64), want) << "pattern row " << p;
        // The white run ends at the row's first threshold, 4 + floor(11k / 9).
        EXPECT_EQ(expected[p][0], 4 + 11 * rank[p / 4][p % 4] / 9) << "pattern row " << p;
        for (int v : {0, 1, 2, 3}) EXPECT_EQ(row[v], WHITE) << p << " " << v;
        for (int v : {61, 62, 63}) EXPECT_EQ(row[v], BLACK) << p << " " << v;
        EXPECT_EQ(row[4], p == 0 ? LIGHT_GRAY : WHITE) << p;
    }
}

// Pixel field a (x mod 4) of a mode-4 pattern byte.
int cga4_field(uint8_t byte, int a) { return (byte >> (6 - 2 * a)) & 3; }

TEST(Cga4Tables, DitherCheckRowAndThresholds) {
    const uint8_t row0[64] = {
        0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xA8, 0xA8,
        0xA8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x6A, 0x6A, 0x6A, 0x66, 0x66, 0x66, 0x66, 0x66,
        0x66, 0x66, 0x56, 0x56, 0x56, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0xD5, 0xD5, 0xDD,
        0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xFD, 0xFD, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    };
    EXPECT_EQ(std::vector<uint8_t>(cga4_dither, cga4_dither + 64), std::vector<uint8_t>(row0, row0 + 64));
    // Every position climbs 0, 2, 1, 3 (black, magenta, cyan, white by
    // brightness) with runs of 20 from its threshold t = 4 + floor(5k / 4).
    const int rank[4][4] = {{0, 8, 3, 11}, {14, 4, 12, 7}, {2, 10, 1, 9}, {13, 6, 15, 5}};  // [y mod 4][x mod 4]
    for (int b = 0; b < 4; ++b) {
        for (int a = 0; a < 4; ++a) {
            int t = 4 + 5 * rank[b][a] / 4;
            for (int level = 0; level < 64; ++level) {
                int want = level < t ? 0 : level < t + 20 ? 2 : level < t + 40 ? 1 : 3;
                ASSERT_EQ(cga4_field(cga4_dither[64 * b + level], a), want) << b << " " << a << " " << level;
            }
        }
    }
}

TEST(Cga4Tables, SolidBands) {
    for (int b = 0; b < 4; ++b) {
        for (int level = 0; level < 64; ++level) {
            const uint8_t bands[4] = {0x00, 0xAA, 0x55, 0xFF};
            ASSERT_EQ(cga4_solid[64 * b + level], bands[level / 16]) << b << " " << level;
        }
    }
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
