// Whole captures in the Super VGA modes 46, 94, 95 and 98 on the simulated
// PC with the adapter family each needs, compared pixel by pixel with what
// the scene should give; the bank register left behind; the endings without
// a picture.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/pictures.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

const std::string NO_SIGNAL = lumitest::error_text("No Video Signal Detected");
const char CANNOT_GRAB[] = "Can not grab this graphic mode\n";

enum : uint16_t { ATI_PORT = 0x1CE };
enum : uint8_t { ATI_BANK = 0xB2 };

sim::Scene noise_scene() { return lumitest::noise_scene(4321); }

// Each is captured on the adapter of the family its row of the mode table
// names.
struct SvgaMode {
    int mode;
    int skipped, drawn;  // samples of a field passed over, then drawn
};

const SvgaMode MODES[] = {
    {46, 0, 240},
    {94, 20, 200},
    {95, 0, 240},
    {98, 0, 240},
};

const SvgaMode& mode_facts(int mode) {
    for (const SvgaMode& m : MODES) {
        if (m.mode == mode) return m;
    }
    return MODES[0];
}

// What pixel (x, y) should show.  Capture column c is frame column c; its
// field carries frame line 2i + (c & 1) as sample i.  An even column puts
// drawn sample k on row 2k, an odd one on row 2k + 1; the rows between take
// the floor of the mean of their neighbours, and the one row left at the
// edge repeats its neighbour.
int expected_pixel(const sim::Card& card, const SvgaMode& m, int style, int x, int y) {
    auto level = [&](int k) {
        uint8_t raw = card.raw_sample(x, 2 * (m.skipped + k) + (x & 1));
        return style == 1 ? (raw < 32 ? 63 : 0) : lumitest::default_level(raw);
    };
    int r = x % 2 == 0 ? y : y - 1;  // row in the even-column layout
    if (r < 0) return level(0);
    if (r % 2 == 0) return level(r / 2);
    if (r / 2 + 1 >= m.drawn) return level(m.drawn - 1);
    return (level(r / 2) + level(r / 2 + 1)) / 2;
}

struct Capture {
    int mode, style;
};

void PrintTo(const Capture& c, std::ostream* os) { *os << "mode " << c.mode << ", style " << c.style; }

class SvgaWholeCapture : public testing::TestWithParam<Capture> {};

TEST_P(SvgaWholeCapture, PictureMatchesTheSceneAndIsNotSaved) {
    const Capture& p = GetParam();
    const SvgaMode& f = mode_facts(p.mode);
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.adapter = sim::adapter_for_mode(f.mode);
    c.scene = noise_scene();
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(p.mode), "/d" + std::to_string(p.style), "PIC.PCX"});

    // Shown, not saved: the writer has no geometry for these modes.
    EXPECT_TRUE(r.failure.empty()) << r.failure;
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_GE(r.console.size(), sizeof CANNOT_GRAB - 1);
    EXPECT_EQ(r.console.substr(r.console.size() - (sizeof CANNOT_GRAB - 1)), CANNOT_GRAB) << r.console;
    EXPECT_TRUE(dir.entries().empty());

    EXPECT_EQ(m.card()->fault_count(), 0u);
    ASSERT_FALSE(m.card()->sessions().empty());
    EXPECT_TRUE(m.card()->sessions().back().closed);
    EXPECT_TRUE(m.interrupts_enabled());

    sim::Screen s = m.video().last_graphics_screen();
    ASSERT_EQ(s.mode, p.mode);
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 2 * f.drawn);
    int wrong = 0, not_gray = 0;
    std::set<int> values;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            int got = s.index[y * s.width + x], want = expected_pixel(*m.card(), f, p.style, x, y);
            values.insert(got);
            if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got << ", not " << want;
            const uint8_t* rgb = &s.rgb[3 * (y * s.width + x)];
            if (rgb[0] != 4 * got || rgb[1] != 4 * got || rgb[2] != 4 * got) ++not_gray;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(not_gray, 0) << "pixels the monitor did not show in the gray of their level";
    if (p.style == 1) {
        EXPECT_EQ(values, (std::set<int>{0, 31, 63}));
    }
}

INSTANTIATE_TEST_SUITE_P(Svga, SvgaWholeCapture,
                         testing::Values(Capture{46, 2}, Capture{94, 2}, Capture{95, 2}, Capture{98, 2}, Capture{95, 1}),
                         [](const testing::TestParamInfo<Capture>& info) {
                             return "Mode" + std::to_string(info.param.mode) + "Style" + std::to_string(info.param.style);
                         });

uint8_t ati_register(sim::Machine& m, uint8_t index) {
    m.video().port_write(ATI_PORT, index);
    return m.video().port_read(ATI_PORT + 1);
}

void set_ati_register(sim::Machine& m, uint8_t index, uint8_t value) {
    m.video().port_write(ATI_PORT, index);
    m.video().port_write(ATI_PORT + 1, value);
}

// Register B2h holds more than the bank number.  With its other bits set
// the banks still fall where they should, and the capture ends with the
// whole register cleared, not put back to those bits, picture or not.  (The
// BIOS clears the bank bits at every mode set, so what the capture reads
// before its own mode set is E1h here.)
TEST(SvgaAtiBankRegister, OtherBitsKeptDuringTheCaptureAndClearedAtTheEnd) {
    struct Case {
        const char* name;
        bool board;
        int64_t signal_loss_after;
    };
    for (const Case& k : {Case{"complete capture", true, -1}, Case{"no board", false, -1},
                          Case{"signal lost mid-capture", true, 400}}) {
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.adapter = sim::AdapterFamily::ati;
        c.scene = noise_scene();
        if (!k.board) c.board_port.reset();
        c.signal_loss_after = k.signal_loss_after;
        sim::Machine m(c);
        set_ati_register(m, ATI_BANK, 0xFF);
        sim::RunResult r = sim::run_driver(m, {"/m98", "PIC.PCX"});
        EXPECT_TRUE(r.failure.empty()) << k.name << r.failure;
        // The last text mode set keeps bits 0 and 5-7 of what the capture left.
        EXPECT_EQ(ati_register(m, ATI_BANK), 0x00) << k.name;
        if (k.board && k.signal_loss_after < 0) {
            sim::Screen s = m.video().last_graphics_screen();
            ASSERT_EQ(s.height, 480);
            int wrong = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    wrong += s.index[y * 640 + x] != expected_pixel(*m.card(), mode_facts(98), 2, x, y);
            EXPECT_EQ(wrong, 0) << k.name;
        }
    }
}

// Endings without a picture: the error is reported, nothing is saved,
// interrupts are back on, and a board that was found is closed.
TEST(SvgaFailures, NoBoardOrLostSignalEndsWithNoSignal) {
    struct Case {
        const char* name;
        bool board;
        int64_t signal_loss_after;  // fields
    };
    const Case cases[] = {
        {"no board", false, -1},
        {"signal lost during the alignment", true, 60},
        {"signal lost mid-capture", true, 400},
    };
    for (const SvgaMode& f : MODES) {
        for (const Case& k : cases) {
            std::string what = "mode " + std::to_string(f.mode) + ", " + k.name;
            ScratchDir dir;
            sim::MachineConfig c = lumitest::config_in(dir);
            c.adapter = sim::adapter_for_mode(f.mode);
            if (!k.board) c.board_port.reset();
            c.signal_loss_after = k.signal_loss_after;
            sim::Machine m(c);
            sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(f.mode), "PIC.PCX"});
            EXPECT_TRUE(r.failure.empty()) << what << r.failure;
            EXPECT_NE(r.console.find(NO_SIGNAL), std::string::npos) << what << r.console;
            EXPECT_EQ(r.console.find(CANNOT_GRAB), std::string::npos) << what;
            EXPECT_TRUE(dir.entries().empty()) << what;
            EXPECT_TRUE(m.interrupts_enabled()) << what;
            sim::Screen s = m.video().last_graphics_screen();
            EXPECT_EQ(s.mode, f.mode) << what;
            if (!k.board) {
                EXPECT_EQ(s.index, std::vector<uint8_t>(s.index.size(), 0)) << what << ": the screen is not blank";
            } else {
                EXPECT_EQ(m.card()->fault_count(), 0u) << what;
                ASSERT_FALSE(m.card()->sessions().empty()) << what;
                EXPECT_TRUE(m.card()->sessions().back().closed) << what << ": the select port was not given 0";
            }
        }
    }
}

// A plain VGA BIOS ignores the Super VGA mode set: the capture runs blind
// into a text screen, and the save finds no graphics mode to grab.
TEST(SvgaOnPlainVga, ModeSetIgnoredAndNothingSaved) {
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.adapter = sim::AdapterFamily::vga;
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, {"/m46", "PIC.PCX"});
    EXPECT_TRUE(r.failure.empty()) << r.failure;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.console.find(CANNOT_GRAB), std::string::npos) << r.console;
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(m.card()->fault_count(), 0u);
    EXPECT_TRUE(m.card()->sessions().back().closed);
    EXPECT_TRUE(m.interrupts_enabled());
    EXPECT_FALSE(m.video().last_graphics_screen().graphics);
    EXPECT_EQ(m.video().bios_mode(), 3);
}

}  // namespace

namespace {

// The bank register writes of a capture, seen by a bus analyser: the last
// ones before the driver's text-mode set are the finish step, and mode 94
// never selects a window above 30h.
TEST(SvgaBankWrites, FinishStepAndHighestBank) {
    struct Case {
        int mode;
        std::vector<uint16_t> ports;
        std::vector<std::pair<uint16_t, uint8_t>> finish;  // the last writes to those ports
        uint8_t highest_bank;  // graphics controller index 9 / port 3CDh
    };
    const Case cases[] = {
        {46, {0x3CD}, {{0x3CD, 0x40}}, 0x64},
        {94, {0x3CE, 0x3CF}, {{0x3CE, 0x09}, {0x3CF, 0x00}, {0x3CE, 0x0F}, {0x3CF, 0x00}}, 0x30},
        {95, {0x3CE, 0x3CF}, {{0x3CE, 0x09}, {0x3CF, 0x00}, {0x3CE, 0x0F}, {0x3CF, 0x00}}, 0x40},
        {98, {ATI_PORT, ATI_PORT + 1}, {{ATI_PORT, 0xB2}, {ATI_PORT + 1, 0x00}}, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        sim::MachineConfig config = lumitest::config_in(dir);
        config.adapter = sim::adapter_for_mode(c.mode);
        sim::Machine m(config);
        for (uint16_t p : c.ports) m.watch_port_writes(p);
        sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(c.mode), "PIC.PCX"});
        ASSERT_EQ(r.exit_status, 1) << c.mode;
        // The video BIOS programs the chip itself, not over the bus, so
        // these are the driver's writes: the finish step comes last.
        const auto& capture = m.port_writes();
        ASSERT_GE(capture.size(), c.finish.size()) << c.mode;
        for (size_t k = 0; k < c.finish.size(); ++k) {
            const auto& w = capture[capture.size() - c.finish.size() + k];
            EXPECT_EQ(std::make_pair(w.port, w.value), c.finish[k]) << "mode " << c.mode << " write " << k;
        }
        if (c.mode == 46) {
            uint8_t highest = 0;
            for (const auto& w : capture) highest = std::max(highest, w.value);
            EXPECT_EQ(highest, c.highest_bank) << c.mode;
        }
        if (config.adapter == sim::AdapterFamily::paradise) {
            uint8_t highest = 0;
            for (size_t k = 0; k + 1 < capture.size(); ++k) {
                if (capture[k].port == 0x3CE && capture[k].value == 0x09 && capture[k + 1].port == 0x3CF)
                    highest = std::max(highest, capture[k + 1].value);
            }
            EXPECT_EQ(highest, c.highest_bank) << c.mode;
        }
    }
}

}  // namespace
