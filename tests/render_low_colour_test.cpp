// Whole captures in the CGA, EGA and 16-gray VGA modes on the simulated PC,
// compared pixel by pixel with what the scene should give, read back from
// the PCX file and from the monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/harness.h"
#include "tests/pictures.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");

sim::Scene noise_scene() { return lumitest::noise_scene(12345); }

using lumitest::decode_pcx;
using lumitest::Picture;
int word(const std::string& h, int offset) { return lumitest::pcx_word(h, offset); }

struct ModeFacts {
    int mode, width, height, bits, planes, bytes_per_line;
    std::vector<uint8_t> colours;  // the colour map's first entries, red, green, blue
};

std::vector<uint8_t> standard_colours() {
    return {0,   0,   0,   0,   0,   168, 0,   168, 0,   0,   168, 168, 168, 0,   0,   168, 0,   168, 168, 84,  0,   168, 168, 168,
            84,  84,  84,  84,  84,  252, 84,  252, 84,  84,  252, 252, 252, 84,  84,  252, 84,  252, 252, 252, 84,  252, 252, 252};
}

std::vector<uint8_t> gray_ramp() {
    std::vector<uint8_t> c;
    for (int i = 0; i < 16; ++i) c.insert(c.end(), 3, (uint8_t)(mode18_dac[3 * i] * 4));
    return c;
}

const ModeFacts& facts(int mode) {
    static const std::vector<ModeFacts> all = {
        {4, 320, 200, 2, 1, 80, {0, 0, 0, 84, 252, 252, 252, 84, 252, 252, 252, 252}},
        {6, 640, 200, 1, 1, 80, {0, 0, 0, 252, 252, 252}},
        {13, 320, 200, 1, 4, 40, standard_colours()},
        {14, 640, 200, 1, 4, 80, standard_colours()},
        {16, 640, 350, 1, 4, 80, standard_colours()},
        {18, 640, 480, 1, 4, 80, gray_ramp()},
    };
    for (const ModeFacts& f : all) {
        if (f.mode == mode) return f;
    }
    return all[0];
}

// What pixel (x, y) should show.  Capture column c is frame column c (the
// sweep starts again after 639); its field carries the even frame lines when
// c is even and the odd ones when it is odd, sample i on line 2i + (c & 1).
class Expected {
public:
    Expected(const sim::Card& card, int mode, int style) : card_(card), mode_(mode), style_(style) {}

    int pixel(int x, int y) const {
        switch (mode_) {
        case 4: {  // two fields a column, the second drawn: capture column 2x + 1
            // (A pointer, not a conditional of the two arrays: g++ 12's
            // UndefinedBehaviorSanitizer picks the wrong array there.)
            const uint8_t* table = style_ >= 3 ? cga4_solid : cga4_dither;
            uint8_t pattern = table[64 * (y % 4) + level(raw(2 * x + 1, 20 + y))];
            return (pattern >> (6 - 2 * (x % 4))) & 3;
        }
        case 6:
            return (cga6_dither[64 * (y % 8) + level(half_line_value(x, y))] >> (7 - x % 8)) & 1;
        case 13:
            return ega(x, y, raw(2 * x + 1, 20 + y));
        case 14:
            return ega(x, y, half_line_value(x, y));
        case 16:
            return ega(x, y, two_rows(x, y, 175, [&](int i) { return (int)raw(x, 32 + i); }));
        case 18:
            return two_rows(x, y, 240, [&](int i) { return level(raw(x, i)) / 4; });
        }
        return -1;
    }

private:
    uint8_t raw(int c, int i) const { return card_.raw_sample(c % 640, 2 * i + (c & 1)); }
    int level(int raw) const { return style_ == 1 ? (raw < 32 ? 63 : 0) : lumitest::default_level((uint8_t)raw); }

    // The EGA colour of a value at (x, y), by the style's table.
    int ega(int x, int y, int value) const {
        const uint8_t* row = style_ == 1 ? ega_high_contrast : style_ == 3 ? ega_solid_grays : ega_false_color;
        return style_ == 2 ? ega_dither[256 * (x % 4) + 64 * (y % 4) + value] : row[value];
    }

    // Modes 6 and 14: one undrawn field, then column x from capture column
    // x + 1; odd columns show the mean of two samples, half a line lower.
    int half_line_value(int x, int y) const {
        int c = x + 1;
        return x % 2 == 0 ? raw(c, 20 + y) : (raw(c, 20 + y) + raw(c, 21 + y)) / 2;
    }

    // Modes 16 and 18: two rows a sample, the rows between them the mean of
    // their neighbours; odd columns lie one row lower.
    template <typename Value>
    int two_rows(int x, int y, int samples, Value v) const {
        int r = x % 2 == 0 ? y : y - 1;  // row in the even-column layout
        if (r < 0) return v(0);
        if (r % 2 == 0) return v(r / 2);
        if (r / 2 + 1 >= samples) return v(samples - 1);
        return (v(r / 2) + v(r / 2 + 1)) / 2;
    }

    const sim::Card& card_;
    int mode_, style_;
};

struct Capture {
    int mode, style;
};

void PrintTo(const Capture& c, std::ostream* os) { *os << "mode " << c.mode << ", style " << c.style; }

std::string name(const testing::TestParamInfo<Capture>& info) {
    return "Mode" + std::to_string(info.param.mode) + "Style" + std::to_string(info.param.style);
}

class WholeCapture : public testing::TestWithParam<Capture> {};

TEST_P(WholeCapture, PictureMatchesTheScene) {
    const Capture& p = GetParam();
    const ModeFacts& f = facts(p.mode);
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.scene = noise_scene();
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(p.mode), "/d" + std::to_string(p.style), "PIC.PCX"});
    ASSERT_EQ(r.exit_status, 0) << r.console << r.failure;
    EXPECT_EQ(r.console.find("Error"), std::string::npos) << r.console;
    EXPECT_EQ(m.card()->fault_count(), 0u);
    ASSERT_FALSE(m.card()->sessions().empty());
    EXPECT_TRUE(m.card()->sessions().back().closed);
    EXPECT_TRUE(m.interrupts_enabled());

    Picture pic = decode_pcx(lumitest::read_file(dir.file("PIC.PCX")));
    ASSERT_EQ(pic.width, f.width);
    ASSERT_EQ(pic.height, f.height);
    const std::string& h = pic.header;
    EXPECT_EQ((uint8_t)h[3], f.bits);
    EXPECT_EQ((uint8_t)h[65], f.planes);
    EXPECT_EQ(word(h, 66), f.bytes_per_line);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 16, h.begin() + 16 + f.colours.size()), f.colours);

    Expected expected(*m.card(), p.mode, p.style);
    sim::Screen screen = m.video().last_graphics_screen();
    ASSERT_EQ(screen.mode, p.mode);
    ASSERT_EQ(screen.width, f.width);
    ASSERT_EQ(screen.height, f.height);
    int wrong = 0, unlike_monitor = 0;
    std::set<int> colours;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            int got = pic.at(x, y), want = expected.pixel(x, y);
            colours.insert(got);
            if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got << ", not " << want;
            const uint8_t* shown = &screen.rgb[3 * (y * f.width + x)];
            if (std::memcmp(shown, &h[16 + 3 * got], 3) != 0) ++unlike_monitor;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(unlike_monitor, 0) << "pixels whose file colour is not what the monitor showed";
    if (p.style == 1) {
        // High contrast: two colours, and in mode 18 the gray of a row
        // between a white and a black sample.
        std::set<int> two = p.mode == 18 ? std::set<int>{0, 7, 15}
                            : p.mode == 4 ? std::set<int>{0, 3}
                            : p.mode == 6 ? std::set<int>{0, 1}
                                          : std::set<int>{0, 15};
        EXPECT_EQ(colours, two);
    }
}

std::vector<Capture> every_mode_and_style() {
    std::vector<Capture> all;
    for (int mode : {4, 6, 13, 14, 16, 18})
        for (int style = 1; style <= 4; ++style) all.push_back({mode, style});
    return all;
}

INSTANTIATE_TEST_SUITE_P(LowColour, WholeCapture, testing::ValuesIn(every_mode_and_style()), name);

TEST(LowColourFailures, NoBoardLeavesABlankScreenInTheMode) {
    for (int mode : {4, 6, 13, 14, 16, 18}) {
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.board_port.reset();
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(mode), "PIC.PCX"});
        EXPECT_NE(r.console.find(NO_SIGNAL), std::string::npos) << mode << r.console;
        EXPECT_FALSE(dir.exists("PIC.PCX")) << mode;
        EXPECT_TRUE(m.interrupts_enabled()) << mode;
        sim::Screen s = m.video().last_graphics_screen();
        EXPECT_EQ(s.mode, mode);
        EXPECT_TRUE(s.graphics) << mode;
        EXPECT_EQ(s.rgb, std::vector<uint8_t>(s.rgb.size(), 0)) << mode;
    }
}

TEST(LowColourFailures, SignalLostMidCaptureEndsWithNoSignal) {
    for (int mode : {4, 6, 13, 14, 16, 18}) {
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.signal_loss_after = 400;  // past the alignment, inside the column loop
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(mode), "PIC.PCX"});
        EXPECT_TRUE(r.failure.empty()) << mode << r.failure;
        EXPECT_NE(r.console.find(NO_SIGNAL), std::string::npos) << mode << r.console;
        EXPECT_FALSE(dir.exists("PIC.PCX")) << mode;
        EXPECT_TRUE(m.interrupts_enabled()) << mode;
        ASSERT_FALSE(m.card()->sessions().empty()) << mode;
        EXPECT_TRUE(m.card()->sessions().back().closed) << mode << ": the select port was not given 0";
        EXPECT_EQ(m.card()->fault_count(), 0u) << mode;
    }
}

}  // namespace
