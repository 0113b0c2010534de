// The program-wide floor: the settings' defaults as the usage text and the
// summary show them, and the mode table as the program, its usage text and
// lumisim --modes see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "driver/driver.h"
#include "platform/sim/run_driver.h"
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

TEST(DefaultSettings, TheUsageTextAndTheSummaryShowThem) {
    const settings_record& d = DEFAULT_SETTINGS;
    ScratchDir dir;
    const std::string usage = lumitest::USAGE_TEXT;
    EXPECT_EQ(number_after(usage, "Brightness: "), d.brightness);
    EXPECT_EQ(number_after(usage, "Contrast:  "), d.contrast);
    EXPECT_EQ(number_after(usage, "Graphic mode:  "), d.graphics_mode);
    EXPECT_EQ(number_after(usage, "Horizontal centering:  "), d.hcenter);
    EXPECT_EQ(number_after(usage, "Vertical centering:  "), d.vcenter);
    EXPECT_EQ(number_after(usage, "Display style:  "), d.display_style);
    EXPECT_EQ(number_after(usage, "Capture phase:  "), d.capture_phase);
    // "(320 x 200 x 256)": the default mode's picture in the mode table.
    const mode_row* mode = find_mode(d.graphics_mode);
    // An ASSERT, since the next line reads through the pointer: a default mode without a row ends
    // the test here.
    ASSERT_NE(mode, nullptr);
    const screen_geometry& g = mode->geometry;
    char shape[40];
    // The colour count is two to the power of all the bits of a pixel: 8 bits on 1 plane give 256,
    // 1 bit on 4 planes gives 16.
    std::snprintf(shape, sizeof shape, "(%u x %u x %u)", g.width, g.height, 1u << (g.bits_per_pixel * g.planes));
    // The 19 is written out here, so a changed default mode needs this line changed too.
    EXPECT_NE(usage.find(std::string("Graphic mode:  19 ") + shape + "\n"), std::string::npos) << shape;

    sim::MachineConfig c = lumitest::config_in(dir);
    sim::Machine m(c);
    // A run without arguments prints the usage text and nothing else, which ties the checks above
    // to what the program really shows.
    sim::RunResult shown = sim::run_driver(m, {});
    EXPECT_EQ(shown.console, usage);

    // The file name is the only argument of this second run, so every number in its summary is a
    // default.
    c.board_port.reset();
    sim::Machine without_board(c);
    const std::string summary = sim::run_driver(without_board, {"PIC.PCX"}).console;
    EXPECT_EQ(number_after(summary, "Graphics Mode = "), d.graphics_mode);
    // The line end is part of the search, so a style name that merely begins with the expected one
    // does not pass.
    EXPECT_NE(summary.find(std::string("Display Style = ") + style_names[d.display_style] + "\n"), std::string::npos);
    EXPECT_EQ(number_after(summary, "Brightness = "), d.brightness);
    EXPECT_EQ(number_after(summary, "Contrast = "), d.contrast);
    EXPECT_EQ(number_after(summary, "Horizontal Centering = "), d.hcenter);
    EXPECT_EQ(number_after(summary, "Vertical Centering = "), d.vcenter);
    EXPECT_EQ(number_after(summary, "Capture Phase = "), d.capture_phase);
    EXPECT_EQ(summary.find("Board Address"), std::string::npos);  // board_port 0
}

TEST(DefaultSettings, AResetIsAFreshStart) {
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    sim::run_driver(m, {"/c", "/b7", "/k9", "/m4", "/h60", "/v3", "/p2", "/d1", "PIC.PCX"});
    // Makes sure the run really changed the settings; otherwise the comparison after the reset
    // would prove nothing. Comparing the raw bytes covers a field added to the record as well.
    EXPECT_NE(std::memcmp(&settings, &DEFAULT_SETTINGS, sizeof settings), 0);
    reset_program_data();
    EXPECT_EQ(std::memcmp(&settings, &DEFAULT_SETTINGS, sizeof settings), 0);
}

TEST(ModeTable, TheUsageTextNamesTheListedModes) {
    std::smatch m;
    const std::string usage = lumitest::USAGE_TEXT;
    // The capture is what stands between the parentheses, up to the first closing one.
    ASSERT_TRUE(std::regex_search(usage, m, std::regex("/mn\tSet graphic mode to n \\(([^)]*)\\)\n")));
    std::set<int> named;
    // A named copy, because the iterator below keeps pointing into this string, and at the regex,
    // for as long as the loop runs.
    const std::string list = m[1];
    const std::regex number("[0-9]+");
    for (std::sregex_iterator i(list.begin(), list.end(), number), end; i != end; ++i)
        named.insert(std::stoi(i->str()));
    std::set<int> listed;
    // Comparing addresses also keeps option numbers unique among the capturing rows: of two with
    // the same number, find_mode could return only one.
    for (const mode_row& row : mode_table) {
        if (row.flags & MODE_LISTED) listed.insert(row.option);
        // A row the option check takes is a mode the driver captures in.
        EXPECT_EQ(find_mode(row.option) == &row, row.capture != capture_routine::none) << int(row.bios_mode);
    }
    // As sets, the two must hold the same numbers, but the order in the usage text does not
    // matter.
    EXPECT_EQ(named, listed);
}

// Families without a case of their own run on the plain VGA.
sim::AdapterFamily sim_family(adapter_family f) {
    switch (f) {
    case adapter_family::tseng: return sim::AdapterFamily::et3000;
    case adapter_family::paradise: return sim::AdapterFamily::paradise;
    case adapter_family::ati: return sim::AdapterFamily::ati;
    default: return sim::AdapterFamily::vga;
    }
}

// Every offered mode in every style on the adapter family of its row: two
// styles give the same screen exactly when the table draws them as one
// style, and the saved modes are the ones whose PCX file is written.
class EveryMode : public testing::TestWithParam<int> {};

TEST_P(EveryMode, StylesAndSavingAsTheTableSays) {
    const mode_row* row = find_mode((int16_t)GetParam());
    ASSERT_NE(row, nullptr);
    // Indexed by the style number, 1 to 4; entry 0 stays empty.
    std::string screens[5];
    for (uint8_t style = 1; style <= 4; ++style) {
        ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        // The adapter has to be chosen before the machine is built from the configuration.
        c.adapter = sim_family(row->family);
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"/m" + std::to_string(GetParam()), "/d" + std::to_string(style), "PIC.PCX"});
        EXPECT_EQ(dir.exists("PIC.PCX"), (row->flags & MODE_SAVED) != 0) << r.console;
        // A mode that is not saved still draws its picture, but the run ends with status 1 and
        // leaves no file.
        EXPECT_EQ(r.exit_status, (row->flags & MODE_SAVED) ? 0 : 1) << r.console;
        const sim::Screen s = m.video().last_graphics_screen();
        EXPECT_EQ(s.mode, row->bios_mode);
        EXPECT_EQ(s.width, row->geometry.width);
        EXPECT_EQ(s.height, row->geometry.height);
        screens[style].assign(s.rgb.begin(), s.rgb.end());
    }
    for (uint8_t a = 1; a <= 4; ++a) {
        for (uint8_t b = 1; b < a; ++b) {
            // Checked both ways: in mode 4, whose styles are listed as 1233 below, styles 3 and 4
            // must give equal screens and every other pair must differ.
            EXPECT_EQ(screens[a] == screens[b], drawn_style(*row, a) == drawn_style(*row, b))
                << "styles " << int(a) << " and " << int(b);
        }
    }
}

// These numbers are a list of their own: a row added to the mode table is tested here only once
// its number is added.
INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, testing::Values(4, 6, 13, 14, 16, 18, 19, 46, 94, 95, 98),
                         [](const testing::TestParamInfo<int>& i) { return "mode" + std::to_string(i.param); });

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
