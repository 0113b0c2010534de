// The program-wide floor: the settings' defaults as the usage text and the
// summary show them, and the mode table as the program, its usage text and
// lumisim --modes see it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "driver/driver.h"
#include "targets/sim/run_driver.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

// The number after `label` in `text`, or -1.
int number_after(const std::string& text, const std::string& label) {
    // Only the first occurrence of the label counts, so a label has to be long enough, spaces
    // included, not to match earlier in the text.
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    // atoi skips leading blanks and stops at the first character that is no digit, so "19 (320 x
    // 200 x 256)" gives 19. A label with no number behind it gives 0, not -1.
    return std::atoi(text.c_str() + at + label.size());
}

// The defaults of a fresh start: brightness 128, contrast 192, mode 19,
// centering 100 and 15, style 2 ("Dithered"), phase 0; the usage text and
// the summary screen show each, and the settings record starts with it.
TEST(DefaultSettings, TheUsageTextAndTheSummaryShowThem) {
    const settings_record& d = DEFAULT_SETTINGS;
    struct Shown {
        const char* usage;    // the label in the usage text
        const char* summary;  // the label on the summary screen
        int value, in_record;
    };
    const Shown shown[] = {
        {"Brightness: ", "Brightness = ", 128, d.brightness},
        {"Contrast:  ", "Contrast = ", 192, d.contrast},
        {"Graphic mode:  ", "Graphics Mode = ", 19, d.graphics_mode},
        {"Horizontal centering:  ", "Horizontal Centering = ", 100, d.hcenter},
        {"Vertical centering:  ", "Vertical Centering = ", 15, d.vcenter},
        {"Display style:  ", nullptr, 2, d.display_style},
        {"Capture phase:  ", "Capture Phase = ", 0, d.capture_phase},
    };
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    sim::Machine m(c);
    const std::string usage = sim::run_driver(m, {}).console;
    EXPECT_EQ(usage, lumitest::USAGE_TEXT);
    c.board_port.reset();
    sim::Machine without_board(c);
    const std::string summary = sim::run_driver(without_board, {"PIC.PCX"}).console;
    for (const Shown& s : shown) {
        EXPECT_EQ(s.in_record, s.value) << s.usage;
        EXPECT_EQ(number_after(usage, s.usage), s.value) << s.usage;
        if (s.summary) {
            EXPECT_EQ(number_after(summary, s.summary), s.value) << s.summary;
        }
    }
    EXPECT_NE(usage.find("Graphic mode:  19 (320 x 200 x 256)\n"), std::string::npos);
    EXPECT_NE(summary.find("Display Style = Dithered\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Board Address"), std::string::npos);  // no card found: board_port 0
}

// After a run that changed every setting, a reset gives the settings of a
// fresh start again (the calibration flag and the board port 0).
TEST(DefaultSettings, AResetIsAFreshStart) {
    auto fields = [](const settings_record& s) {
        return std::vector<int>{s.graphics_mode, s.brightness,    s.contrast,    s.hcenter,   s.vcenter,
                                s.capture_phase, s.display_style, s.calibrating, s.board_port};
    };
    const std::vector<int> fresh = {19, 128, 192, 100, 15, 0, 2, 0, 0};
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::run_driver(m, {"/c", "/b7", "/k9", "/m4", "/h60", "/v3", "/p2", "/d1", "PIC.PCX"});
    EXPECT_NE(fields(settings), fresh);
    reset_program_data();
    EXPECT_EQ(fields(settings), fresh);
}

// The modes the option check takes are the ones the driver captures in:
// 4, 6, 13, 14, 16, 18 and 19, which the usage text names, and the Super
// VGA modes 46, 94, 95 and 98, which it does not.
TEST(ModeTable, TheUsageTextNamesTheListedModes) {
    const std::string usage = lumitest::USAGE_TEXT;
    const std::string line = "/mn\tSet graphic mode to n (";
    const size_t from = usage.find(line);
    ASSERT_NE(from, std::string::npos);
    const size_t to = usage.find(")\n", from);
    ASSERT_NE(to, std::string::npos);
    std::set<int> named;
    for (size_t i = from + line.size(); i < to; ++i) {
        if (!std::isdigit((unsigned char)usage[i])) continue;
        named.insert(std::atoi(usage.c_str() + i));
        while (std::isdigit((unsigned char)usage[i + 1])) ++i;
    }
    EXPECT_EQ(named, (std::set<int>{4, 6, 13, 14, 16, 18, 19}));
    std::set<int> listed;
    for (const mode_row& row : mode_table)
        if (row.flags & MODE_LISTED) listed.insert(row.option);
    EXPECT_EQ(listed, named);
    std::set<int> taken;
    for (int option = -1; option <= 300; ++option) {
        const mode_row* row = find_mode((int16_t)option);
        if (!row) continue;
        taken.insert(option);
        EXPECT_EQ(row->option, option);
        EXPECT_NE(row->capture, capture_routine::none) << option;
    }
    EXPECT_EQ(taken, (std::set<int>{4, 6, 13, 14, 16, 18, 19, 46, 94, 95, 98}));
}

// Every offered mode in every style on the adapter of its family: its BIOS
// mode and picture, whether the picture is saved (not in the Super VGA
// modes: "Can not grab this graphic mode", status 1), and which styles draw
// alike.  `styles` gives each of the styles 1 to 4 a digit, equal for
// styles that draw the same screen: mode 4 draws style 4 as style 3, and
// modes 6, 18 and the 256-colour modes draw styles 3 and 4 as style 2,
// where the styles act only through the level map (styles 2 to 4 share its
// curve, style 1 has two levels).
struct ModeCase {
    int option;
    uint8_t bios_mode;
    int width, height;
    bool saved;
    const char* styles;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "/m" << c.option; }

class EveryMode : public testing::TestWithParam<ModeCase> {};

TEST_P(EveryMode, StylesAndSavingAsTheTableSays) {
    const ModeCase& mode = GetParam();
    std::string screens[5];
    for (uint8_t style = 1; style <= 4; ++style) {
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.adapter = sim::adapter_for_mode(mode.option);
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(mode.option), "/d" + std::to_string(style), "PIC.PCX"});
        EXPECT_EQ(dir.exists("PIC.PCX"), mode.saved) << r.console;
        EXPECT_EQ(r.exit_status, mode.saved ? 0 : 1) << r.console;
        if (!mode.saved) {
            EXPECT_NE(r.console.find("Can not grab this graphic mode"), std::string::npos) << r.console;
        }
        const sim::Screen s = m.video().last_graphics_screen();
        EXPECT_EQ(s.mode, mode.bios_mode);
        EXPECT_EQ(s.width, mode.width);
        EXPECT_EQ(s.height, mode.height);
        screens[style].assign(s.rgb.begin(), s.rgb.end());
    }
    for (int a = 1; a <= 4; ++a) {
        for (int b = 1; b < a; ++b) {
            EXPECT_EQ(screens[a] == screens[b], mode.styles[a - 1] == mode.styles[b - 1])
                << "styles " << a << " and " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         testing::Values(ModeCase{4, 0x04, 320, 200, true, "1233"}, ModeCase{6, 0x06, 640, 200, true, "1222"},
                                         ModeCase{13, 0x0D, 320, 200, true, "1234"}, ModeCase{14, 0x0E, 640, 200, true, "1234"},
                                         ModeCase{16, 0x10, 640, 350, true, "1234"}, ModeCase{18, 0x12, 640, 480, true, "1222"},
                                         ModeCase{19, 0x13, 320, 200, true, "1222"},
                                         ModeCase{46, 0x2E, 640, 480, false, "1222"},
                                         ModeCase{94, 0x5E, 640, 400, false, "1222"},
                                         ModeCase{95, 0x5F, 640, 480, false, "1222"},
                                         ModeCase{98, 0x62, 640, 480, false, "1222"}),
                         [](const testing::TestParamInfo<ModeCase>& i) { return "mode" + std::to_string(i.param.option); });

TEST(ModeTable, LumisimListsTheModes) {
    FILE* p = popen((std::string(LUMI_BIN_DIR) + "/lumisim --modes").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // The output is read to its end before the pipe is closed; 0 means that lumisim exited
    // normally with status 0.
    EXPECT_EQ(pclose(p), 0);
    std::string expected = "# mode bios adapter width height bits planes line_bytes saved listed grays styles\n";
    expected += "4 04h vga 320 200 2 1 80 1 1 0 1233\n";
    expected += "6 06h vga 640 200 1 1 80 1 1 0 1222\n";
    // line_bytes counts a single plane: 320 pixels of 1 bit take 40 bytes, while mode 4 needs 80
    // for 320 pixels of 2 bits.
    expected += "13 0Dh vga 320 200 1 4 40 1 1 0 1234\n";
    expected += "14 0Eh vga 640 200 1 4 80 1 1 0 1234\n";
    expected += "16 10h vga 640 350 1 4 80 1 1 0 1234\n";
    expected += "18 12h vga 640 480 1 4 80 1 1 1 1222\n";
    expected += "19 13h vga 320 200 8 1 320 1 1 1 1222\n";
    expected += "46 2Eh et3000 640 480 8 1 640 0 0 1 1222\n";
    expected += "94 5Eh paradise 640 400 8 1 640 0 0 1 1222\n";
    expected += "95 5Fh paradise 640 480 8 1 640 0 0 1 1222\n";
    expected += "98 62h ati 640 480 8 1 640 0 0 1 1222\n";
    EXPECT_EQ(text, expected);
}

}  // namespace
