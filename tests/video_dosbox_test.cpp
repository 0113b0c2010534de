// The video BIOS against a reference: the DOS program tests/dos/vgaprobe.S
// sets a list of modes and records, after each, the palette registers
// (1009h), the DAC (1017h), the graphics controller, sequencer, attribute
// and CRT controller registers, misc output, the bank registers and whether
// memory was cleared.  It runs under Debian's DOSBox (machine vgaonly, svga_et3000,
// svga_paradise); the same sequence runs on our adapter, and the records
// must agree but for the registers listed in kDeviations.
//
// Skipped when dosbox, as or ld is missing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/video.h"

namespace {

namespace fs = std::filesystem;
using sim::AdapterFamily;
using sim::Int10Regs;
using sim::VideoAdapter;

// The probe's mode list (tests/dos/vgaprobe.S, label `modes`).
const uint8_t kProbeModes[] = {0x03, 0x04, 0x05, 0x06, 0x0d, 0x0e, 0x0f, 0x10, 0x11,
                               0x12, 0x13, 0x93, 0x2e, 0x5e, 0x5f, 0x62, 0x03};
constexpr size_t kRecord = 1024;

// Record layout (see the probe's header comment).
constexpr size_t kAx = 1, kBh = 4, kPal = 5, kDac = 22, kGc = 790, kSeq = 799, kAttr = 804, kMisc = 809,
                 kPort3cd = 810, kGc09 = 811, kGc0f = 812, kPel = 813, kA000 = 814, kB800 = 815, kCrtc = 817;

struct Deviation {
    int mode;      // mode in force (AL of 0Fh without bit 7), -1 = every mode
    size_t field;  // record offset
    const char* why;
};

// Where our adapter deliberately differs from the reference.  The reference
// emulates the CGA, text and planar modes with memory handlers of its own
// and leaves sequencer and graphics controller values with which a real VGA
// could not run those modes; we keep the IBM VGA BIOS values there.
const Deviation kDeviations[] = {
    {-1, kSeq + 0, "reset register: reference reads 00h, a running sequencer holds 03h"},
    {0x03, kSeq + 4, "memory mode: IBM 02h (odd/even), reference 07h"},
    {0x04, kSeq + 2, "map mask: IBM 03h, reference 00h"},
    {0x05, kSeq + 2, "map mask: IBM 03h, reference 00h"},
    {0x04, kGc + 5, "GC mode: IBM 30h (odd/even read, CGA shift), reference 20h"},
    {0x05, kGc + 5, "GC mode: IBM 30h, reference 20h"},
    {0x06, kSeq + 1, "clocking: IBM 01h, reference 09h"},
    {0x06, kSeq + 2, "map mask: IBM 01h, reference 0Fh"},
    {0x06, kSeq + 4, "memory mode: IBM 06h (plane 0 sequential), reference 02h"},
    {0x06, kGc + 6, "GC misc: IBM 0Dh, reference 0Fh"},
    {0x0d, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    {0x0e, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    {0x0f, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    {0x10, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    {0x11, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    {0x12, kSeq + 4, "memory mode: IBM 06h, reference 02h"},
    // Windows our adapter does not decode in that mode read FFh.
    {0x03, kA000, "A000h not decoded in text mode"},
    {0x04, kA000, "A000h not decoded in CGA modes"},
    {0x05, kA000, "A000h not decoded in CGA modes"},
    {0x06, kA000, "A000h not decoded in CGA modes"},
};

bool deviates(int mode, size_t field) {
    if (field == kB800 || field == kB800 + 1) {
        // B800h is decoded only in the text and CGA modes.
        if (mode != 0x03 && mode != 0x04 && mode != 0x05 && mode != 0x06) return true;
        field = kB800;
    }
    for (const Deviation& d : kDeviations)
        if ((d.mode == -1 || d.mode == mode) && d.field == field) return true;
    return false;
}

std::string field_name(size_t f) {
    char buf[48];
    if (f < kPal) snprintf(buf, sizeof buf, "0Fh result byte %zu", f);
    else if (f < kDac) snprintf(buf, sizeof buf, "palette register %zu", f - kPal);
    else if (f < kGc) snprintf(buf, sizeof buf, "DAC %zu component %zu", (f - kDac) / 3, (f - kDac) % 3);
    else if (f < kSeq) snprintf(buf, sizeof buf, "GC %zu", f - kGc);
    else if (f < kAttr) snprintf(buf, sizeof buf, "sequencer %zu", f - kSeq);
    else if (f < kMisc) snprintf(buf, sizeof buf, "attribute %02zXh", f - kAttr + 0x10);
    else if (f >= kCrtc && f < kCrtc + 25) snprintf(buf, sizeof buf, "CRTC %02zXh", f - kCrtc);
    else snprintf(buf, sizeof buf, "record byte %zu", f);
    return buf;
}

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

fs::path source_dir() {
#ifdef LUMI_SOURCE_DIR
    return fs::path(LUMI_SOURCE_DIR);
#else
    return fs::path(__FILE__).parent_path().parent_path();
#endif
}

// Runs the probe under DOSBox; returns the records, empty on failure.
std::vector<uint8_t> run_dosbox(const char* machine) {
    // In the temporary folder the environment names (TMPDIR), and DOSBox's
    // home in it, so that the run leaves nothing outside the folder.
    std::string pattern = (fs::temp_directory_path() / "lumi_vgaprobe_XXXXXX").string();
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back(0);
    if (!mkdtemp(tmpl.data())) return {};
    fs::path dir = tmpl.data();
    fs::path src = source_dir() / "tests" / "dos" / "vgaprobe.S";
    std::string cmd = "as --32 -o '" + (dir / "p.o").string() + "' '" + src.string() + "' && ld -m elf_i386 --oformat binary -Ttext 0x100 -o '" +
                      (dir / "VGAPROBE.COM").string() + "' '" + (dir / "p.o").string() + "'";
    std::vector<uint8_t> data;
    if (system(cmd.c_str()) == 0) {
        std::ofstream conf(dir / "dosbox.conf");
        conf << "[sdl]\noutput=surface\n[dosbox]\nmachine=" << machine
             << "\nmemsize=4\n[cpu]\ncore=normal\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
             << "[autoexec]\nmount c \"" << dir.string() << "\"\nc:\nVGAPROBE.COM\nexit\n";
        conf.close();
        cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf dosbox.conf -noconsole >log.txt 2>&1";
        if (system(cmd.c_str()) == 0) {
            std::ifstream in(dir / "PROBE.BIN", std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    fs::remove_all(dir);
    return data;
}

uint8_t gc_read(VideoAdapter& v, uint8_t i) {
    v.port_write(0x3ce, i);
    return v.port_read(0x3cf);
}

// The probe's steps, on our adapter.
std::vector<uint8_t> run_model(AdapterFamily family) {
    VideoAdapter v(family);
    std::vector<uint8_t> out;
    for (uint8_t mode : kProbeModes) {
        std::vector<uint8_t> r(kRecord, 0);
        v.mem_write(0xa0000, 0x5a);
        v.mem_write(0xb8000, 0x5a);
        r[0] = mode;
        Int10Regs regs;
        regs.ax = mode;
        v.int10(regs);
        regs = Int10Regs{};
        regs.ax = 0x0f00;
        v.int10(regs);
        r[kAx] = uint8_t(regs.ax);
        r[kAx + 1] = uint8_t(regs.ax >> 8);
        r[kBh] = uint8_t(regs.bx >> 8);
        regs = Int10Regs{};
        regs.ax = 0x1009;
        regs.buffer = &r[kPal];
        v.int10(regs);
        regs = Int10Regs{};
        regs.ax = 0x1017;
        regs.cx = 256;
        regs.buffer = &r[kDac];
        v.int10(regs);
        for (uint8_t i = 0; i < 9; ++i) r[kGc + i] = gc_read(v, i);
        for (uint8_t i = 0; i < 5; ++i) {
            v.port_write(0x3c4, i);
            r[kSeq + i] = v.port_read(0x3c5);
        }
        for (uint8_t i = 0; i < 5; ++i) {
            v.port_read(0x3da);
            v.port_write(0x3c0, uint8_t((0x10 + i) | 0x20));
            r[kAttr + i] = v.port_read(0x3c1);
        }
        v.port_read(0x3da);
        r[kMisc] = v.port_read(0x3cc);
        r[kPort3cd] = v.port_read(0x3cd);
        r[kGc09] = gc_read(v, 0x09);
        r[kGc0f] = gc_read(v, 0x0f);
        r[kPel] = v.port_read(0x3c6);
        r[kA000] = v.mem_read(0xa0000);
        r[kB800] = v.mem_read(0xb8000);
        r[kB800 + 1] = v.mem_read(0xb8001);
        uint16_t crtc = (v.port_read(0x3cc) & 1) ? 0x3d4 : 0x3b4;
        for (uint8_t i = 0; i < 25; ++i) {
            v.port_write(crtc, i);
            r[kCrtc + i] = v.port_read(uint16_t(crtc + 1));
        }
        out.insert(out.end(), r.begin(), r.end());
    }
    // The bank register record.
    std::vector<uint8_t> r(kRecord, 0);
    r[0] = 0xfe;
    size_t n = 1;
    auto gc_word = [&](uint16_t w) {
        v.port_write(0x3ce, uint8_t(w));
        v.port_write(0x3cf, uint8_t(w >> 8));
    };
    for (uint8_t value : {0x05, 0x00, 0x07, 0x15}) {
        gc_word(uint16_t(value << 8 | 0x0f));
        r[n++] = gc_read(v, 0x0f);
    }
    gc_word(0x050f);
    gc_word(0x1009);
    r[n++] = gc_read(v, 0x09);
    gc_word(0x000f);
    r[n++] = gc_read(v, 0x09);
    gc_word(0x2009);
    gc_word(0x050f);
    r[n++] = gc_read(v, 0x09);
    gc_word(0x0009);
    gc_word(0x000f);
    v.port_write(0x3cd, 0x49);
    r[n++] = v.port_read(0x3cd);
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

struct Reference {
    AdapterFamily family;
    const char* machine;
};

class VideoDosboxTest : public ::testing::TestWithParam<Reference> {};

TEST_P(VideoDosboxTest, ModeSetsLeaveTheReferenceState) {
    if (!have("dosbox") || !have("as") || !have("ld")) GTEST_SKIP() << "dosbox or binutils missing";
    std::vector<uint8_t> ref = run_dosbox(GetParam().machine);
    ASSERT_EQ(ref.size(), (std::size(kProbeModes) + 1) * kRecord) << "probe did not run under DOSBox";
    std::vector<uint8_t> ours = run_model(GetParam().family);
    ASSERT_EQ(ours.size(), ref.size());
    int mismatches = 0;
    for (size_t rec = 0; rec < std::size(kProbeModes); ++rec) {
        const uint8_t* a = &ref[rec * kRecord];
        const uint8_t* b = &ours[rec * kRecord];
        int mode = a[kAx] & 0x7f;
        for (size_t f = 0; f < kRecord; ++f) {
            if (f == 3 || deviates(mode, f)) continue;  // byte 3 is BL, left over by the probe
            if (a[f] != b[f] && ++mismatches <= 40)
                ADD_FAILURE() << "after mode " << std::hex << int(kProbeModes[rec]) << " (in force " << mode << "), "
                              << field_name(f) << ": reference " << int(a[f]) << ", ours " << int(b[f]);
        }
    }
    const uint8_t* a = &ref[std::size(kProbeModes) * kRecord];
    const uint8_t* b = &ours[std::size(kProbeModes) * kRecord];
    for (size_t f = 0; f < 9; ++f)
        EXPECT_EQ(a[f], b[f]) << "bank register record byte " << f;
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, VideoDosboxTest,
                         ::testing::Values(Reference{AdapterFamily::vga, "vgaonly"},
                                           Reference{AdapterFamily::et3000, "svga_et3000"},
                                           Reference{AdapterFamily::paradise, "svga_paradise"}),
                         [](const ::testing::TestParamInfo<Reference>& info) {
                             return std::string(info.param.machine);
                         });

}  // namespace
