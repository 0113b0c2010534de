// The inside of the simulated display adapter, shared by its sections:
// the mode table (video_modes.cpp), the chip's registers and memory
// (video_registers.cpp), each Super VGA family's extended registers and
// banks (video_svga.cpp), the monitor picture (video_screen.cpp) and the
// video BIOS (video_bios.cpp).  sim/video.h is the adapter seen from the
// machine; sim/video.cpp says how the adapter behaves where boards differ.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "sim/video.h"

namespace sim {
namespace adapter {

enum class Layout : uint8_t {
    text,     // alphanumeric, B800h
    cga4,     // 2 bits a pixel, planes 0/1 odd/even, rows interleaved by 2000h
    cga2,     // 1 bit a pixel, plane 0, rows interleaved by 2000h
    planar,   // 1 bit a pixel in each of four planes
    vga256,   // mode 13h: chain-4, one byte a pixel
    svga256,  // packed pixels in the Super VGA memory, 640 bytes a row
};

struct ModeInfo {
    uint8_t mode;
    AdapterFamily family;  // vga: every family has the mode
    Layout layout;
    uint8_t columns;       // text columns reported by AH=0Fh
    uint16_t width, height;
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[25];
    uint8_t gc[9];
    uint8_t attr[21];      // palette registers 0-15, then 10h-14h
    const uint8_t* dac;
    uint16_t dac_count;
};

// The BIOS's table of modes: what each mode set loads into the chip.
extern const ModeInfo kModes[];
extern const size_t kModeCount;
// The mode the BIOS of this family sets for this number; null when it has none.
const ModeInfo* find_mode(uint8_t mode, AdapterFamily family);

constexpr uint32_t kRomSize = 0x8000;
constexpr uint16_t kAtiPort = 0x01ce;
// The word at C000:0010h on adapters without extended registers: 0000h,
// which names no port of the simulated machine.
constexpr uint16_t kNoExtendedPort = 0x0000;

// How CPU accesses to the memory window reach the memory; derived from the
// registers each time one of them changes.
enum class Path : uint8_t { chain4_direct, chain4, odd_even, planar, packed };

}  // namespace adapter

using adapter::find_mode;
using adapter::Layout;
using adapter::ModeInfo;
using adapter::Path;
using adapter::kRomSize;
using adapter::kAtiPort;
using adapter::kNoExtendedPort;

// One Super VGA family's extension of the VGA chip: the ports it adds, the
// graphics controller indexes beyond 08h, how its bank register maps the
// A000h window into the packed-pixel memory, what its BIOS does to the bank
// on a mode set, and what its ROM says about it.  The plain VGA is the
// family with none of these.
struct SvgaFamily {
    uint32_t memory_size;       // bytes of video memory on the board
    uint16_t rom_port;          // the word at C000:0010h: the extended register port
    const char* rom_signature;  // written at C000:0031h, or null
    bool (*handles_port)(uint16_t port);                          // a port of its own
    void (*port_write)(VideoAdapter::State& s, uint16_t port, uint8_t v);
    uint8_t (*port_read)(VideoAdapter::State& s, uint16_t port);  // FFh off its ports
    void (*gc_write)(VideoAdapter::State& s, uint8_t index, uint8_t v);  // indexes 09h-0Fh
    uint8_t (*gc_read)(const VideoAdapter::State& s, uint8_t index);
    void (*update_banks)(VideoAdapter::State& s);                 // read_bank, write_bank
    void (*bios_bank_reset)(VideoAdapter::State& s);              // on every mode set
};
const SvgaFamily& svga_family(AdapterFamily family);

struct VideoAdapter::State {
    AdapterFamily family;
    const SvgaFamily* svga;    // the family's extended registers and banks
    uint32_t mem_size;
    std::vector<uint8_t> mem;  // plane p at p * 64 KB; packed pixels linear
    std::vector<uint8_t> rom;

    // Chip registers.
    uint8_t misc = 0x67;
    uint8_t seq_index = 0, seq[5] = {};
    uint8_t gc_index = 0, gc[9] = {};
    uint8_t attr_index = 0, attr[21] = {};
    bool attr_data_next = false;  // the 3C0h flip-flop
    uint8_t crtc_index = 0, crtc[25] = {};
    uint8_t subsystem_enable = 1, feature = 0;
    uint8_t pel_mask = 0xff;
    uint8_t dac[256][3] = {};
    uint8_t dac_write_index = 0, dac_read_index = 0, dac_component = 0;
    bool dac_reading = false;
    uint8_t dac_pending[3] = {};
    uint32_t latch = 0;  // plane p in bits 8p..8p+7
    uint32_t status_reads = 0;

    // Super VGA registers (each family's own, see video_svga.cpp).
    uint8_t et_segment = 0;        // et3000 port 3CDh
    uint8_t pvga[7] = {};          // paradise GC 09h-0Fh (PR0A .. PR5)
    uint8_t ati_index = 0, ati[256] = {};
    bool packed = false;           // the chip runs a Super VGA 256-colour mode

    // Decoding, derived from the registers.
    Path path = Path::planar;
    uint32_t win_base = 0xb8000, win_size = 0x8000;
    uint32_t read_bank = 0, write_bank = 0;
    // The write path's registers in the form a write uses them: each plane's
    // byte in bits 8p..8p+7 (set/reset and its enable expanded to 00h/FFh).
    // Kept by gc_write and update_decoding; all 0 for registers all 0.
    uint32_t bit_mask4 = 0;     // GC 08h in every plane
    uint32_t set_reset4 = 0;    // GC 00h
    uint32_t sr_enable4 = 0;    // GC 01h
    uint32_t enabled_sr4 = 0;   // GC 00h where GC 01h enables it
    uint8_t write_mode = 0, rotate = 0, function = 0;
    // The write path for the write mode, rotation and function now set: to
    // given planes at a plane offset, and (through the decoding) at an offset
    // of the window.
    using Writer = void (*)(State& s, uint32_t poff, uint8_t planes, uint8_t v);
    using WindowWriter = void (*)(State& s, uint32_t off, uint8_t v);
    Writer writer;
    WindowWriter window_writer;
    // The read path for the decoding and read mode now set: off is the
    // address less the window's start.
    using Reader = uint8_t (*)(State& s, uint32_t off);
    Reader reader;

    // BIOS state.
    const ModeInfo* mode = nullptr;
    uint8_t mode_number = 3;
    bool no_clear = false;
    // The adapter as it stood when a text mode replaced the last graphics
    // mode: its picture is drawn only when asked for.
    std::shared_ptr<const State> last_graphics;
    uint8_t display_code = 0x08;
    uint8_t own_bios_data[256] = {};
    uint8_t* bios_data = own_bios_data;  // physical 400h-4FFh

    bool mcga_bios() const { return display_code >= 0x0a && display_code <= 0x0c; }

    explicit State(AdapterFamily f)
        : family(f), svga(&svga_family(f)), mem_size(svga->memory_size), mem(mem_size, 0), rom(kRomSize, 0) {
        update_decoding();
    }

    // --- port level ---------------------------------------------------------
    void write_port(uint16_t port, uint8_t v);
    uint8_t read_port(uint16_t port);
    void seq_write(uint8_t v);
    void crtc_write(uint8_t v);
    void gc_write(uint8_t v);
    uint8_t gc_read() const;
    void attr_write(uint8_t v);
    void dac_data_write(uint8_t v);
    uint8_t dac_data_read();
    uint8_t input_status();
    void update_decoding();
    void update_banks();
    void update_write();

    // --- memory -------------------------------------------------------------
    void write_planes(uint32_t poff, uint8_t planes, uint8_t v) { writer(*this, poff, planes, v); }
    void store_planes(uint32_t poff, uint8_t planes, uint32_t value);
    void load_latches(uint32_t poff) {
        const uint8_t* at = mem.data() + poff;
        latch = uint32_t(at[0]) | uint32_t(at[0x10000]) << 8 | uint32_t(at[0x20000]) << 16 | uint32_t(at[0x30000]) << 24;
    }
    uint8_t colour_compare() const;
    uint8_t* plane(int p) { return mem.data() + (uint32_t(p) << 16); }
    const uint8_t* plane(int p) const { return mem.data() + (uint32_t(p) << 16); }

    // --- what the monitor shows ---------------------------------------------
    uint8_t attribute_colour(uint8_t pixel) const;
    void screen_into(Screen& out) const;
    void text_screen_into(Screen& out) const;

    // --- BIOS, a client of the chip ports ------------------------------------
    void out(uint16_t port, uint8_t v) { write_port(port, v); }
    uint8_t in(uint16_t port) { return read_port(port); }
    void bios_seq(uint8_t i, uint8_t v) { out(0x3c4, i); out(0x3c5, v); }
    void bios_gc(uint8_t i, uint8_t v) { out(0x3ce, i); out(0x3cf, v); }
    void bios_misc(uint8_t v) { out(0x3c2, v); }
    void bios_crtc(uint8_t i, uint8_t v) {
        uint16_t port = (misc & 1) ? 0x3d4 : 0x3b4;
        out(port, i);
        out(uint16_t(port + 1), v);
    }
    // Input status 1 (which resets the attribute flip-flop) sits at 3DAh or
    // 3BAh, by the I/O address select bit of misc output.
    uint16_t status_port() const { return (misc & 1) ? 0x3da : 0x3ba; }
    void bios_attr(uint8_t i, uint8_t v) { in(status_port()); out(0x3c0, i); out(0x3c0, v); }
    uint8_t bios_attr_read(uint8_t i) {
        in(status_port());
        out(0x3c0, i);
        uint8_t v = in(0x3c1);
        in(status_port());
        return v;
    }
    void bios_screen_on() { in(status_port()); out(0x3c0, 0x20); }
    void bios_dac(uint8_t i, const uint8_t* rgb) { out(0x3c8, i); out(0x3c9, rgb[0]); out(0x3c9, rgb[1]); out(0x3c9, rgb[2]); }
    void bios_dac_read(uint8_t i, uint8_t* rgb) { out(0x3c7, i); rgb[0] = in(0x3c9); rgb[1] = in(0x3c9); rgb[2] = in(0x3c9); }
    void bios_bank_reset();
    void bios_clear_memory(const ModeInfo& m);
    void set_mode(uint8_t al);
    void get_mode(Int10Regs& r);
    void palette_service(Int10Regs& r);
    void display_combination(Int10Regs& r);
    // Text in the BIOS's terms: 25 rows of the mode's columns, page 0 at
    // the start of video memory.
    int text_columns() const { return mode ? mode->columns : 80; }
    static constexpr int kTextRows = 25;
    void set_cursor(uint8_t page, uint8_t column, uint8_t row);
    void teletype(uint8_t c);
    void text_put(int cell, uint8_t ch, uint8_t attribute);
    void build_rom();
};

}  // namespace sim
