// The simulated display adapter: an IBM-compatible VGA (optionally with the
// bank register of one Super VGA family) and its video BIOS.  The machine
// routes port accesses in 3B0h-3DFh (and the extended port an adapter names
// in its ROM), memory accesses in A0000h-BFFFFh and the ROM at C0000h here.
// The BIOS services program the chip through its own registers, as a real
// video BIOS does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace sim {

enum class AdapterFamily { vga, et3000, paradise, ati };

// Register set of one INT 10h call; `buffer` stands for ES:DX.
struct Int10Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint8_t* buffer = nullptr;
};

// The bytes at ES:DX that an INT 10h call reads or writes: 17 for AX=1002h
// and 1009h (16 palette registers and the overscan), 3 a register for
// AX=1012h and 1017h (CX registers); 0 for every other call.  The BIOS
// below touches no byte past them.
uint32_t int10_buffer_bytes(uint16_t ax, uint16_t cx);
// Whether the call writes those bytes (1009h, 1017h) rather than reads them.
bool int10_fills_buffer(uint16_t ax);

// A picture as the monitor shows it: one RGB triple (8 bits each, the
// 6-bit DAC value times 4) and the colour index for each pixel.
// In a text mode the picture is the characters drawn with the adapter's
// 8 x 16 font (640 x 400 for 80 x 25), and the cells are given as well.
struct Screen {
    int mode = 3;  // BIOS mode number
    bool graphics = false;
    int width = 0, height = 0;
    std::vector<uint8_t> index;  // width * height colour indexes (after the attribute palette, i.e. DAC register)
    std::vector<uint8_t> rgb;    // width * height * 3
    // Text modes only.
    int columns = 0, rows = 0;
    std::vector<uint8_t> cells;             // columns * rows pairs: character (code page 437), attribute
    int cursor_column = -1, cursor_row = -1;  // -1: no cursor shows
    uint8_t text_rgb[16][3] = {};           // the RGB of each of the 16 attribute colours
};

class VideoAdapter {
public:
    explicit VideoAdapter(AdapterFamily family);
    ~VideoAdapter();
    VideoAdapter(const VideoAdapter&) = delete;
    VideoAdapter& operator=(const VideoAdapter&) = delete;

    AdapterFamily family() const;

    // True when the adapter answers at this port (reads and writes).
    bool handles_port(uint16_t port) const;
    uint8_t port_read(uint16_t port);
    void port_write(uint16_t port, uint8_t value);

    // Physical addresses A0000h-BFFFFh.
    uint8_t mem_read(uint32_t address);
    void mem_write(uint32_t address, uint8_t value);
    // What mem_read would return, without loading the latches.
    uint8_t mem_peek(uint32_t address);

    // Video BIOS ROM, physical addresses C0000h-C7FFFh.
    uint8_t rom_read(uint32_t address) const;

    // The I/O port of the extended registers that the ROM names in its word
    // at C000:0010h (01CEh on the ati family; 0 when the adapter has none).
    // handles_port() answers for it and the port after it.
    uint16_t extended_port() const;

    // Bytes of video memory on the board: 256 KB for a plain VGA, 512 KB
    // for the Super VGA families.
    uint32_t memory_size() const;

    // INT 10h.  Services: 00h set mode, 02h set cursor, 03h read cursor,
    // 0Eh teletype, 0Fh get mode; 10h palette and DAC (1000h, 1001h, 1002h,
    // 1003h, 1007h, 1008h, 1009h, 1010h, 1012h, 1015h, 1017h); 1A00h read
    // display combination.  Other services do nothing.
    void int10(Int10Regs& regs);

    // The BIOS teletype (AH=0Eh) for each byte of `text`: in a text mode the
    // character goes to the cursor on page 0, CR, LF, BS and BEL act, the
    // screen scrolls at the bottom and the hardware cursor follows; in a
    // graphics mode only the cursor in the BIOS data area moves (the
    // picture is left alone).
    void teletype(const char* text, size_t length);

    // The BIOS data area (physical 400h-4FFh) of the machine's memory, where
    // the BIOS keeps the cursor positions (450h-45Fh, two bytes a page:
    // column, row) and the cursor type (460h-461h).  Until one is given the
    // adapter keeps an area of its own.
    void set_bios_data(uint8_t* area);

    // The display combination code that AX=1A00h answers in BL: 08h (a VGA
    // with a colour display) unless a test sets another.  With 0Ah-0Ch the
    // BIOS answers as an MCGA's, which has no palette registers to read:
    // AX=1007h, 1008h and 1009h return without an answer.
    void set_display_code(uint8_t code);

    uint8_t bios_mode() const;
    Screen screen() const;             // what the monitor shows now
    Screen last_graphics_screen() const;  // the last graphics picture before a text mode was set (or the current one)

    // The adapter's inside (sim/video_adapter.h), shared by its sections.
    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace sim
