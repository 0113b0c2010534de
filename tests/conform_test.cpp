// The display adapter against DOSBox through the renderers' own pixel
// steps: the conformance harness (tests/conform) sets each mode up as its
// renderer does, writes the palette registers and DAC, draws a known
// picture into every pixel and saves it (save_pcx, or the Super VGA memory
// read back through the banks).  CONFORM.COM runs in DOSBox on the machine
// of each adapter family; the same source runs here on the simulated PC
// with that family, and the files must agree byte for byte.
//
// The harness on the simulated PC is also checked against the picture it
// means to draw, decoded from its files, in every mode (the ATI mode 62h
// too, which no DOSBox machine has).
//
// Nothing is left out of the comparison.  The registers in which DOSBox's
// mode sets differ from ours (kDeviations in video_dosbox_test.cpp: the
// memory mode, map mask and graphics mode values of the CGA and planar
// modes) do not reach these files: DOSBox runs those modes with memory
// handlers of its own, which give the bytes that the IBM register values
// give on a VGA and on our adapter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/modes.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "targets/sim/run_driver.h"
#include "tests/conform/conform.h"
#include "tests/dosbox_run.h"
#include "tests/harness.h"
#include "tests/pictures.h"

namespace {

using sim::AdapterFamily;

struct ModeCase {
    int mode;            // the driver's number, as CONFORM.COM takes it
    uint8_t bios_mode;
    int width, height;
    const char* picture; // extension of the picture file
};

// The modes of the mode table whose row names `family`, in its order: a
// PCX file of those the driver saves, the raw bytes of the others.
std::vector<ModeCase> family_modes(AdapterFamily family) {
    std::vector<ModeCase> modes;
    for (const mode_row& row : mode_table) {
        if (row.capture == capture_routine::none || sim::adapter_for(row.family) != family) continue;
        modes.push_back({row.option, row.bios_mode, row.geometry.width, row.geometry.height,
                         (row.flags & MODE_SAVED) ? "PCX" : "RAW"});
    }
    return modes;
}

std::string hex2(uint8_t v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
}
std::string palette_file(const ModeCase& m) { return "PAL" + hex2(m.bios_mode) + ".BIN"; }
std::string picture_file(const ModeCase& m) { return "PIC" + hex2(m.bios_mode) + "." + m.picture; }

// The harness in the modes given, one after the other on one simulated PC
// of the family, as CONFORM.COM runs them one after the other in one
// DOSBox session (a mode set leaves some DAC registers as they were, so
// the order matters): the exit code of each and the files.
struct NativeRun {
    std::vector<int> codes;
    std::string failure;
    std::map<std::string, std::string> files;
};

NativeRun run_native(AdapterFamily family, const std::vector<ModeCase>& modes) {
    lumitest::ScratchDir dir;
    sim::MachineConfig config = lumitest::config_in(dir);
    config.adapter = family;
    sim::Machine machine(config);
    NativeRun out;
    sim::RunResult result = machine.run_with([&] {
        reset_program_data();
        for (const ModeCase& m : modes) out.codes.push_back(conform_run((uint16_t)m.mode));
        program_exit(0);
    });
    out.failure = result.failure;
    for (const std::string& name : dir.entries()) out.files[name] = lumitest::read_file(dir.file(name));
    return out;
}

// The pixels of a PCX file as colour numbers (planes combined), or empty
// when the file does not decode to the size given.
std::vector<uint8_t> decode_pcx(const std::string& file, int width, int height) {
    lumitest::Picture p = lumitest::decode_pcx(file);
    if (!p.complete || p.width != width || p.height != height) return {};
    return p.index;
}

// The colour number the harness means pixel (x, y) to have in the file.
uint8_t expected_pixel(const ModeCase& m, int x, int y) {
    uint8_t v = conform_value(uint16_t(x), uint16_t(y));
    switch (m.bios_mode) {
    case 0x04: return uint8_t((v >> (6 - 2 * (x & 3))) & 3);  // the pattern's bits under the pixel's mask
    case 0x06: return uint8_t((v >> (7 - (x & 7))) & 1);
    case 0x13: return uint8_t(v + 16);  // the PCX palette puts the 16 standard colours first
    default: return m.picture[0] == 'R' ? v : uint8_t(v & 15);  // write mode 2 takes bits 0-3
    }
}

struct FamilyCase {
    AdapterFamily family;
    const char* name;
    std::vector<ModeCase> modes;
};

// The modes every VGA has, then `extra`.
std::vector<ModeCase> with(std::vector<ModeCase> extra) {
    std::vector<ModeCase> all = family_modes(AdapterFamily::vga);
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class ConformOnSimulatedPc : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ConformOnSimulatedPc, FilesHoldThePictureDrawn) {
    const std::vector<ModeCase>& modes = GetParam().modes;
    NativeRun run = run_native(GetParam().family, modes);
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.codes.size(), modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        const ModeCase& m = modes[i];
        SCOPED_TRACE("mode " + std::to_string(m.mode));
        EXPECT_EQ(run.codes[i], 0);
        EXPECT_EQ(run.files[palette_file(m)].size(), 2 * (17u + 768u));
        const std::string& picture = run.files[picture_file(m)];
        std::vector<uint8_t> pixels;
        if (m.picture[0] == 'P') {
            pixels = decode_pcx(picture, m.width, m.height);
        } else {
            pixels.assign(picture.begin(), picture.end());
        }
        ASSERT_EQ(pixels.size(), size_t(m.width) * m.height);
        int wrong = 0;
        for (int y = 0; y < m.height; ++y) {
            for (int x = 0; x < m.width; ++x) {
                uint8_t want = expected_pixel(m, x, y);
                uint8_t got = pixels[size_t(y) * m.width + x];
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(got) << ", drawn " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ConformOnSimulatedPc,
                         ::testing::Values(FamilyCase{AdapterFamily::vga, "vga", with({})},
                                           FamilyCase{AdapterFamily::et3000, "et3000", family_modes(AdapterFamily::et3000)},
                                           FamilyCase{AdapterFamily::paradise, "paradise",
                                                      family_modes(AdapterFamily::paradise)},
                                           FamilyCase{AdapterFamily::ati, "ati", family_modes(AdapterFamily::ati)}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// Where two palette files differ: "after the mode set, palette register
// 3" or "after the renderer's set-up, DAC 17 green".
std::string palette_field(size_t i) {
    const size_t half = 17 + 768;
    std::string when = i < half ? "after the mode set, " : "after the renderer's set-up, ";
    i %= half;
    if (i < 16) return when + "palette register " + std::to_string(i);
    if (i == 16) return when + "overscan register";
    static const char* const component[3] = {"red", "green", "blue"};
    return when + "DAC " + std::to_string((i - 17) / 3) + " " + component[(i - 17) % 3];
}

void expect_same_palette(const std::string& dosbox, const std::string& ours) {
    ASSERT_EQ(dosbox.size(), ours.size());
    int wrong = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (dosbox[i] != ours[i] && ++wrong <= 10)
            ADD_FAILURE() << palette_field(i) << ": DOSBox " << int(uint8_t(dosbox[i])) << ", ours "
                          << int(uint8_t(ours[i]));
    }
}

void expect_same_picture(const std::string& dosbox, const std::string& ours) {
    EXPECT_EQ(dosbox.size(), ours.size());
    size_t n = std::min(dosbox.size(), ours.size());
    size_t first = n, count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (dosbox[i] != ours[i]) {
            if (first == n) first = i;
            ++count;
        }
    }
    EXPECT_EQ(count, 0u) << "first difference at byte " << first << ": DOSBox "
                         << int(uint8_t(dosbox[first < n ? first : 0])) << ", ours "
                         << int(uint8_t(ours[first < n ? first : 0]));
}

struct MachineCase {
    AdapterFamily family;
    const char* machine;  // DOSBox's name
    std::vector<ModeCase> modes;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.machine; }

class ConformAgainstDosBox : public ::testing::TestWithParam<MachineCase> {};

TEST_P(ConformAgainstDosBox, SameFilesAsOnTheSimulatedPc) {
    std::string dosbox = lumidosbox::find_program("dosbox");
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
    if (!std::filesystem::exists(std::filesystem::path(LUMI_DOS_DIR) / "CONFORM.COM"))
        GTEST_SKIP() << LUMI_DOS_DIR << "/CONFORM.COM has not been built";
    const MachineCase& c = GetParam();
    std::vector<std::string> commands;
    for (const ModeCase& m : c.modes) commands.push_back("CONFORM " + std::to_string(m.mode));
    lumidosbox::DosBoxRun run(dosbox, commands, {{"CONFORM.COM"}, c.machine, "max", 30});
    ASSERT_TRUE(run.finished()) << "CONFORM.COM did not finish in DOSBox";
    NativeRun ours = run_native(c.family, c.modes);
    ASSERT_EQ(ours.failure, "");
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const ModeCase& m = c.modes[i];
        SCOPED_TRACE("mode " + std::to_string(m.mode));
        ASSERT_EQ(ours.codes.at(i), 0);
        ASSERT_TRUE(run.exists(palette_file(m)) && run.exists(picture_file(m))) << "CONFORM.COM wrote no files";
        {
            SCOPED_TRACE(palette_file(m));
            expect_same_palette(run.file(palette_file(m)), ours.files[palette_file(m)]);
        }
        {
            SCOPED_TRACE(picture_file(m));
            expect_same_picture(run.file(picture_file(m)), ours.files[picture_file(m)]);
        }
    }
}

// Mode 62h (ATI) has no DOSBox machine; it is checked on the simulated PC
// only (ConformOnSimulatedPc).
INSTANTIATE_TEST_SUITE_P(Machines, ConformAgainstDosBox,
                         ::testing::Values(MachineCase{AdapterFamily::vga, "vgaonly", with({})},
                                           MachineCase{AdapterFamily::et3000, "svga_et3000",
                                                       with(family_modes(AdapterFamily::et3000))},
                                           MachineCase{AdapterFamily::paradise, "svga_paradise",
                                                       with(family_modes(AdapterFamily::paradise))}),
                         [](const ::testing::TestParamInfo<MachineCase>& info) {
                             return std::string(info.param.machine);
                         });

}  // namespace
