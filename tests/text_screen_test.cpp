// The text screen: the font, the picture of the cells (colours, blink,
// start address, cursor), the BIOS teletype that shows console output, and
// the screens the native build and the DOS program leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "targets/sim/run_driver.h"
#include "sim/font.h"
#include "sim/video.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

// Row `row` of a text screen as characters, trailing blanks dropped.
std::string row_text(const sim::Screen& s, int row) {
    std::string line;
    for (int c = 0; c < s.columns; ++c) line += char(s.cells[2 * (row * s.columns + c)]);
    return line.erase(line.find_last_not_of(' ') + 1);
}

std::vector<std::string> rows_text(const sim::Screen& s) {
    std::vector<std::string> rows;
    for (int r = 0; r < s.rows; ++r) rows.push_back(row_text(s, r));
    return rows;
}

uint8_t attribute_at(const sim::Screen& s, int row, int column) {
    return s.cells[2 * (row * s.columns + column) + 1];
}

// The lines of console text as the screen shows them: "\n" (or CR LF) ends
// a line; the screen's rows after the last are blank.
std::vector<std::string> lines_of(const std::string& text, int rows) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') lines.emplace_back();
        else if (c != '\r') lines.back() += c;
    }
    lines.resize(size_t(rows));
    return lines;
}

// Tabs as the console shows them: blanks to the next multiple of 8.
std::string expand_tabs(const std::string& text) {
    std::string out;
    size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            do out += ' ';
            while (++column % 8);
            continue;
        }
        out += c;
        column = c == '\n' || c == '\r' ? 0 : column + 1;
    }
    return out;
}

void print(sim::VideoAdapter& v, const std::string& text) { v.teletype(text.data(), text.size()); }

void int10(sim::VideoAdapter& v, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    sim::Int10Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    v.int10(r);
}

uint8_t crtc(sim::VideoAdapter& v, uint8_t index) {
    v.port_write(0x3d4, index);
    return v.port_read(0x3d5);
}

void set_crtc(sim::VideoAdapter& v, uint8_t index, uint8_t value) {
    v.port_write(0x3d4, index);
    v.port_write(0x3d5, value);
}

// ---------------------------------------------------------------------------
// The font
// ---------------------------------------------------------------------------

bool blank(const uint8_t* g) {
    for (int y = 0; y < 16; ++y)
        if (g[y]) return false;
    return true;
}

// Every code of code page 437 has a glyph of its own from the fonts: only
// 00h, 20h and FFh (the no-break space) are blank, and no two others look
// alike (a font that draws a character as a look-alike, the double-line box
// drawing as the single-line one say, fails here).
TEST(TextFont, EveryCodeHasItsOwnGlyph) {
    std::set<std::vector<uint8_t>> seen;
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(sim::glyph_in_font(uint8_t(code)));
        const uint8_t* g = sim::glyph_8x16(uint8_t(code));
        if (code == 0x00 || code == 0x20 || code == 0xff) {
            EXPECT_TRUE(blank(g));
            continue;
        }
        EXPECT_FALSE(blank(g));
        EXPECT_TRUE(seen.insert(std::vector<uint8_t>(g, g + 16)).second) << "a glyph drawn twice";
    }
    // The full block fills its cell; the left half block fills the left half.
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(sim::glyph_8x16(0xdb)[y], 0xff);
        EXPECT_EQ(sim::glyph_8x16(0xdd)[y], 0xf0);
    }
}

// ---------------------------------------------------------------------------
// The picture of the cells
// ---------------------------------------------------------------------------

// A cell written at B800h as a program writes it, and its 8 x 16 dots in
// the picture: the glyph's bits in the attribute's foreground, the rest in
// its background, each the RGB of text_rgb (the attribute palette through
// the DAC).  Bit 7 shows a steady character on the background of bits 4-6
// while blinking is enabled, and a bright background when it is not.
TEST(TextScreen, CellsAreDrawnInTheirAttributesColours) {
    struct Case {
        uint8_t ch, attribute;
        bool blink;
        int foreground, background;
    };
    const Case cases[] = {
        {'A', 0x07, true, 7, 0},   {'A', 0x1e, true, 14, 1},  {0xc9, 0x4f, true, 15, 4},
        {'g', 0x9e, true, 14, 1},  {'g', 0x9e, false, 14, 9}, {0x03, 0xf0, false, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.ch) << " attribute " << int(c.attribute) << " blink " << c.blink);
        sim::VideoAdapter v(sim::AdapterFamily::vga);
        int10(v, 0x1003, c.blink ? 1 : 0);
        const int row = 3, column = 17;
        const uint32_t at = 0xb8000 + 2 * (row * 80 + column);
        v.mem_write(at, c.ch);
        v.mem_write(at + 1, c.attribute);
        sim::Screen s = v.screen();
        ASSERT_FALSE(s.graphics);
        ASSERT_EQ(s.width, 640);
        ASSERT_EQ(s.height, 400);
        ASSERT_EQ(s.rgb.size(), 640u * 400 * 3);
        EXPECT_EQ(s.cells[2 * (row * 80 + column)], c.ch);
        EXPECT_EQ(attribute_at(s, row, column), c.attribute);
        const uint8_t* glyph = sim::glyph_8x16(c.ch);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int colour = (glyph[y] >> (7 - x)) & 1 ? c.foreground : c.background;
                const size_t n = size_t(row * 16 + y) * 640 + column * 8 + x;
                ASSERT_EQ(s.rgb[3 * n] | s.rgb[3 * n + 1] << 8 | s.rgb[3 * n + 2] << 16,
                          s.text_rgb[colour][0] | s.text_rgb[colour][1] << 8 | s.text_rgb[colour][2] << 16)
                    << "dot " << x << ", " << y;
            }
        }
    }
}

// The 16 colours of mode 3: the EGA palette through the DAC (6 is brown).
TEST(TextScreen, AttributeColoursOfMode3) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    sim::Screen s = v.screen();
    const uint32_t expected[16] = {0x000000, 0x0000a8, 0x00a800, 0x00a8a8, 0xa80000, 0xa800a8, 0xa85400, 0xa8a8a8,
                                   0x545454, 0x5454fc, 0x54fc54, 0x54fcfc, 0xfc5454, 0xfc54fc, 0xfcfc54, 0xfcfcfc};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uint32_t(s.text_rgb[i][0] << 16 | s.text_rgb[i][1] << 8 | s.text_rgb[i][2]), expected[i]) << i;
}

// The picture starts at the CRTC's start address, and the cursor shows at
// its location relative to it, on its scan lines, in the cell's foreground;
// bit 5 of register 0Ah hides it.
TEST(TextScreen, StartAddressAndCursor) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    v.mem_write(0xb8000 + 2 * 80, 'X');                // row 1, column 0 of memory
    v.mem_write(0xb8000 + 2 * (2 * 80 + 5) + 1, 0x2c);  // row 2, column 5: light red on green
    set_crtc(v, 0x0c, 0);
    set_crtc(v, 0x0d, 80);  // one row down
    set_crtc(v, 0x0e, 0);
    set_crtc(v, 0x0f, 2 * 80 + 5);
    sim::Screen s = v.screen();
    EXPECT_EQ(row_text(s, 0), "X");
    EXPECT_EQ(s.cursor_column, 5);
    EXPECT_EQ(s.cursor_row, 1);
    const int first = crtc(v, 0x0a) & 0x1f, last = crtc(v, 0x0b) & 0x1f;
    ASSERT_LE(first, last);
    for (int y = 0; y < 16; ++y) {
        const size_t n = size_t(16 + y) * 640 + 5 * 8 + 3;
        const int colour = y >= first && y <= last ? 12 : 2;  // a blank cell: only the cursor is foreground
        EXPECT_EQ(s.rgb[3 * n], s.text_rgb[colour][0]) << "scan line " << y;
        EXPECT_EQ(s.rgb[3 * n + 1], s.text_rgb[colour][1]) << "scan line " << y;
    }
    set_crtc(v, 0x0a, uint8_t(crtc(v, 0x0a) | 0x20));
    s = v.screen();
    EXPECT_EQ(s.cursor_column, -1);
    EXPECT_EQ(s.cursor_row, -1);
    const size_t n = size_t(16 + last) * 640 + 5 * 8 + 3;
    EXPECT_EQ(s.rgb[3 * n + 1], s.text_rgb[2][1]);
}

// ---------------------------------------------------------------------------
// The BIOS teletype
// ---------------------------------------------------------------------------

// What the teletype makes of control characters and of the right edge: the
// rows it leaves and where the cursor (the BIOS's and the CRTC's) ends.
TEST(Teletype, ControlCharactersAndWrap) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
        int column, row;
    };
    const std::string eighty(80, 'x');
    const Case cases[] = {
        {"plain", "Hello", {"Hello"}, 5, 0},
        {"CR LF", "one\r\ntwo\r\n", {"one", "two", ""}, 0, 2},
        {"LF alone keeps the column", "ab\ncd", {"ab", "  cd"}, 4, 1},
        {"CR overwrites", "abcd\rXY", {"XYcd"}, 2, 0},
        {"BS moves back", "abc\b\bZ", {"aZc"}, 2, 0},
        {"BS stops at column 0", "\b\bq", {"q"}, 1, 0},
        {"BEL shows nothing", "a\ab", {"ab"}, 2, 0},
        {"the 80th column wraps", eighty + "y", {eighty, "y"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::VideoAdapter v(sim::AdapterFamily::vga);
        print(v, c.text);
        sim::Screen s = v.screen();
        std::vector<std::string> rows = rows_text(s);
        for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], r < c.rows.size() ? c.rows[r] : "") << "row " << r;
        EXPECT_EQ(s.cursor_column, c.column);
        EXPECT_EQ(s.cursor_row, c.row);
        sim::Int10Regs r;
        r.ax = 0x0300;
        v.int10(r);
        EXPECT_EQ(r.dx, uint16_t(c.row << 8 | c.column));
        EXPECT_EQ(r.cx, 0x0607);
        for (int col = 0; col < 80; ++col) EXPECT_EQ(attribute_at(s, 0, col), 0x07);
    }
}

// Past the bottom row the screen scrolls up a row at a time and the new row
// is blank in attribute 07h; attributes move with their characters.
TEST(Teletype, ScrollsAtTheBottom) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    v.mem_write(0xb8000 + 2 * (5 * 80) + 1, 0x1e);  // row 5's first cell
    v.mem_write(0xb8000 + 2 * (24 * 80 + 79) + 1, 0x4f);
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    print(v, text);
    sim::Screen s = v.screen();
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row_text(s, r), "line " + std::to_string(r + 6)) << r;
    EXPECT_EQ(row_text(s, 24), "");
    EXPECT_EQ(s.cursor_row, 24);
    EXPECT_EQ(s.cursor_column, 0);
    // Six rows up: row 5's attribute is gone off the top, row 24's is at 18.
    EXPECT_EQ(attribute_at(s, 18, 79), 0x4f);
    for (int r = 0; r < 25; ++r)
        if (r != 18) {
            EXPECT_EQ(attribute_at(s, r, 0), 0x07) << r;
        }
    // A character printed keeps its cell's attribute.
    v.mem_write(0xb8000 + 2 * (24 * 80) + 1, 0x1e);
    print(v, "z");
    EXPECT_EQ(attribute_at(v.screen(), 24, 0), 0x1e);
}

// INT 10h: AH=02h places the cursor (BIOS data area and CRTC), AH=0Eh prints
// there, AH=03h reads it back; a mode set puts it at the top left.  In a
// graphics mode the teletype moves the cursor but leaves the picture.
TEST(Teletype, CursorServicesAndGraphicsModes) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    uint8_t bios_data[256] = {};
    v.set_bios_data(bios_data);
    int10(v, 0x0200, 0, 0, 0x050a);  // row 5, column 10
    int10(v, 0x0e41);
    EXPECT_EQ(row_text(v.screen(), 5), std::string(10, ' ') + "A");
    EXPECT_EQ(bios_data[0x50], 11);
    EXPECT_EQ(bios_data[0x51], 5);
    EXPECT_EQ(crtc(v, 0x0e) << 8 | crtc(v, 0x0f), 5 * 80 + 11);
    sim::Int10Regs r;
    r.ax = 0x0300;
    v.int10(r);
    EXPECT_EQ(r.dx, 0x050b);

    int10(v, 0x0013);
    EXPECT_EQ(bios_data[0x50] | bios_data[0x51], 0);
    for (uint32_t a = 0xa0000; a < 0xa0000 + 64000; a += 7) v.mem_write(a, uint8_t(a));
    const sim::Screen before = v.screen();
    const uint8_t crtc_before[2] = {crtc(v, 0x0e), crtc(v, 0x0f)};
    print(v, "Some text\r\nand more\r\n\b\a");
    int10(v, 0x0e58);
    EXPECT_EQ(v.screen().index, before.index);
    EXPECT_EQ(v.screen().rgb, before.rgb);
    EXPECT_EQ(crtc(v, 0x0e), crtc_before[0]);
    EXPECT_EQ(crtc(v, 0x0f), crtc_before[1]);
    EXPECT_EQ(bios_data[0x50], 1);
    EXPECT_EQ(bios_data[0x51], 2);

    int10(v, 0x0003);
    EXPECT_EQ(bios_data[0x50] | bios_data[0x51], 0);
    sim::Screen s = v.screen();
    EXPECT_EQ(s.cursor_column, 0);
    EXPECT_EQ(s.cursor_row, 0);
    for (int r2 = 0; r2 < 25; ++r2) EXPECT_EQ(row_text(s, r2), "");
}

// ---------------------------------------------------------------------------
// Runs of the driver
// ---------------------------------------------------------------------------

// The person at the machine, who presses Enter once text on the screen has
// stood still for 5 ms of virtual time at the looks for a key (the program
// waits for one: the DOS program's calls look too, between its lines and
// before it prints anything), and after
// that at every look; and a camera on the screen at that first key (the
// driver's summary at its key wait).
class Summary : public sim::Watcher, public sim::KeyFeed {
public:
    sim::Machine* machine = nullptr;
    sim::Screen screen;
    bool pressed = false;
    void frame(sim::Machine&, sim::picos) override {}
    Fetch fetch(sim::KeyQueue& keys, bool) override {
        if (!key()) return none;
        keys.type('\r');
        return typed;
    }
    bool key() {
        if (pressed) return true;
        sim::Screen now = machine->video().screen();
        if (!looked || now.cells != screen.cells || now.cursor_column != screen.cursor_column ||
            now.cursor_row != screen.cursor_row) {
            screen = std::move(now);
            since = machine->now();
            looked = true;
            return false;
        }
        pressed = machine->now() - since >= 5 * sim::PS_PER_MS && (screen.cursor_row || screen.cursor_column);
        return pressed;
    }
    bool interrupted() const override { return false; }

private:
    bool looked = false;
    sim::picos since = 0;
};

struct TextRun {
    sim::RunResult result;
    sim::Screen screen;   // at the end
    sim::Screen summary;  // at the key wait before the graphics mode
};

TextRun run_text(bool dos, const std::vector<std::string>& args, bool write_protected = false) {
    lumitest::ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    Summary look;
    c.key_source = sim::KeySource::terminal;
    c.key_feed = &look;
    c.watcher = &look;
    if (write_protected) c.drive_fault = sim::DriveFault::write_protect;
    // Standard input is /dev/null meanwhile, so that the run leaves a
    // terminal alone.
    const int saved_stdin = dup(0);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    TextRun out;
    {
        sim::Machine m(c);
        look.machine = &m;
        out.result = dos ? sim::run_dos_program(m, lumitest::dos_program_path(), args) : sim::run_driver(m, args);
        out.screen = m.video().screen();
        out.summary = look.screen;
    }
    dup2(saved_stdin, 0);
    close(saved_stdin);
    return out;
}

int line_ends(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// The default capture: the summary the driver prints is on the screen,
// line for line, while it waits for the key, with the cursor below it.
TEST(TextRuns, SummaryOnTheScreenAtTheKeyWait) {
    TextRun t = run_text(false, {"PIC.PCX"});
    ASSERT_EQ(t.result.exit_status, 0) << t.result.failure;
    const std::string summary = t.result.console.substr(0, t.result.console.find("Press any key to continue\n") + 26);
    ASSERT_TRUE(summary.ends_with("Press any key to continue\n")) << t.result.console;
    EXPECT_EQ(rows_text(t.summary), lines_of(summary, 25));
    EXPECT_EQ(row_text(t.summary, 0), "Lumigrab Stand-Alone Driver Version 1.13");
    EXPECT_EQ(t.summary.cursor_column, 0);
    EXPECT_EQ(t.summary.cursor_row, line_ends(summary));
}

// The screen a run leaves: a default capture (keys answered at once) ends
// in text mode 3 with nothing printed after it, a blank screen with the
// cursor at the top left; the usage text is printed on the screen of power
// on; a save that fails prints its message after the text mode is set.
TEST(TextRuns, ScreenAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool write_protected;
        int exit_status;
        std::string shown;  // the end of the console text that is on the screen
    };
    const Case cases[] = {
        {"capture", {"PIC.PCX"}, false, 0, ""},
        {"usage", {}, false, 1, expand_tabs(lumitest::USAGE_TEXT)},
        {"save fails", {"PIC.PCX"}, true, 1, "Can not create PIC.PCX\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRun t = run_text(false, c.args, c.write_protected);
        ASSERT_EQ(t.result.exit_status, c.exit_status) << t.result.failure;
        ASSERT_TRUE(expand_tabs(t.result.console).ends_with(c.shown)) << t.result.console;
        ASSERT_LT(line_ends(c.shown), 25);
        EXPECT_EQ(rows_text(t.screen), lines_of(c.shown, 25));
        EXPECT_EQ(t.screen.cursor_column, int(lines_of(c.shown, 25)[size_t(line_ends(c.shown))].size()));
        EXPECT_EQ(t.screen.cursor_row, line_ends(c.shown));
    }
}

// The DOS program shows the same text screens as the native build: the
// summary at the key wait, and the usage text at the end.
TEST(TextRuns, DosProgramShowsTheSameScreens) {
    REQUIRE_PROGRAM();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"PIC.PCX"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.empty() ? "usage" : "summary");
        TextRun native = run_text(false, args);
        TextRun dos = run_text(true, args);
        EXPECT_EQ(dos.result.exit_status, native.result.exit_status) << dos.result.failure;
        const sim::Screen& n = args.empty() ? native.screen : native.summary;
        const sim::Screen& d = args.empty() ? dos.screen : dos.summary;
        EXPECT_EQ(row_text(n, 0), args.empty() ? "USAGE:  lumigrab /bn /kn /mn /hn /vn /pn /dn grabname.pcx"
                                               : "Lumigrab Stand-Alone Driver Version 1.13");
        EXPECT_EQ(rows_text(d), rows_text(n));
        EXPECT_TRUE(d.cells == n.cells);
        EXPECT_TRUE(d.rgb == n.rgb);
        EXPECT_EQ(d.cursor_column, n.cursor_column);
        EXPECT_EQ(d.cursor_row, n.cursor_row);
    }
}

}  // namespace
