// The bus between the emulated processor and the machine: the emulator's
// memory and port callbacks, which reach plain RAM here and the BIOS data
// area, video memory, the ROM and the ports through sim::Machine at the
// time of the instruction that makes the access, and the same paths for
// the services' copies of guest memory.
#if LUMI_HAVE_X86EMU
#include <cstring>

#include "sim/dos/pc.h"

namespace sim::dos {

std::string DosPc::where() const {
    return hex(emu_->x86.saved_cs, 4) + ":" + hex(emu_->x86.saved_eip, 4);
}

// Guest memory as the BIOS and DOS services see it: byte i of a block at
// segment:offset is at segment * 16 + (offset + i), the offset wrapping
// within its 64 KB segment as a real-mode processor's string
// instructions wrap it, and the address within the 1 MB of real-mode
// memory (the A20 gate is closed).  The bytes go through the same paths
// as the processor's own accesses, so no service reaches past the
// The services' copies of guest memory go into the DosPc's own buffer,
// not into locals (service_bytes_ in pc.h says why).
std::vector<uint8_t>& DosPc::guest_bytes(uint16_t segment, uint16_t offset, uint32_t count) {
    service_bytes_.resize(count);
    for (uint32_t i = 0; i < count; ++i) service_bytes_[i] = guest_byte(segment, (uint16_t)(offset + i));
    return service_bytes_;
}
void DosPc::put_guest_bytes(uint16_t segment, uint16_t offset, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) write_byte(linear(segment, (uint16_t)(offset + i)), bytes[i]);
}
// A name ended by a 0 byte, of at most 128 characters, into the service
// buffer `which` (0 or 1: a rename reads two).
const char* DosPc::asciiz(uint16_t segment, uint16_t offset, int which) {
    std::string& s = service_names_[which];
    s.clear();
    for (uint16_t i = 0; i < 128; ++i) {
        uint8_t c = guest_byte(segment, (uint16_t)(offset + i));
        if (c == 0) break;
        s += (char)c;
    }
    return s.c_str();
}
std::vector<uint8_t> service_bytes_;
std::string service_names_[2];

// Memory and ports.  Plain RAM is read and written here at no cost; the
// BIOS data area, video memory and the ROM are the machine's.  Every
// write that changes a byte, and every access to a port or to the
// machine's memory, counts as an effect for the endless-loop watch.
unsigned DosPc::memio(x86emu_t* emu, u32 addr, u32* val, unsigned type) {
    DosPc* pc = static_cast<DosPc*>(emu->_private);
    unsigned kind = type & ~0xFFu;
    if (kind <= X86EMU_MEMIO_X && addr - PLAIN_RAM_START < VIDEO_START - PLAIN_RAM_START - 3) {
        uint8_t* p = &pc->ram_[addr];
        switch (type & 0xFF) {
        case X86EMU_MEMIO_16:
            if (kind == X86EMU_MEMIO_W) {
                uint16_t v = (uint16_t)*val;
                if (std::memcmp(p, &v, 2) != 0) {
                    std::memcpy(p, &v, 2);
                    ++pc->effects_;
                }
            } else {
                uint16_t v;
                std::memcpy(&v, p, 2);
                *val = v;
            }
            return 0;
        case X86EMU_MEMIO_32:
            if (kind == X86EMU_MEMIO_W) {
                if (std::memcmp(p, val, 4) != 0) {
                    std::memcpy(p, val, 4);
                    ++pc->effects_;
                }
            } else {
                std::memcpy(val, p, 4);
            }
            return 0;
        default:
            if (kind == X86EMU_MEMIO_W) {
                if (*p != (uint8_t)*val) {
                    *p = (uint8_t)*val;
                    ++pc->effects_;
                }
            } else {
                *val = *p;
            }
            return 0;
        }
    }
    return pc->memio_slow(addr, val, type);
}

unsigned DosPc::memio_slow(u32 addr, u32* val, unsigned type) {
    unsigned kind = type & ~0xFFu;
    unsigned size = (type & 0xFF) == X86EMU_MEMIO_16 ? 2 : (type & 0xFF) == X86EMU_MEMIO_32 ? 4 : 1;
    if (kind == X86EMU_MEMIO_I) {
        // A wide access to an 8-bit device is split by the bus: the low
        // byte from the port, the next from the port + 1.
        sync();
        ++effects_;
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) v |= (uint32_t)m_.port_read((uint16_t)(addr + i)) << (8 * i);
        *val = v;
        return 0;
    }
    if (kind == X86EMU_MEMIO_O) {
        sync();
        ++effects_;
        for (unsigned i = 0; i < size; ++i) m_.port_write((uint16_t)(addr + i), (uint8_t)(*val >> (8 * i)));
        return 0;
    }
    uint32_t v = kind == X86EMU_MEMIO_W ? *val : 0;
    for (unsigned i = 0; i < size; ++i) {
        uint32_t a = (addr + i) & ADDRESS_MASK;
        if (kind == X86EMU_MEMIO_W) write_byte(a, (uint8_t)(v >> (8 * i)));
        else v |= (uint32_t)read_byte(a) << (8 * i);
    }
    if (kind != X86EMU_MEMIO_W) *val = v;
    return 0;
}


uint8_t DosPc::read_byte(uint32_t a) {
    if (machine_memory(a)) {
        sync();
        ++effects_;
        return m_.mem_read((uint16_t)(a >> 4), (uint16_t)(a & 15));
    }
    if (a >= ROM_END) return 0xFF;  // nothing answers above the video ROM
    return ram_[a];
}

void DosPc::write_byte(uint32_t a, uint8_t value) {
    if ((a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) || (a >= VIDEO_START && a < ROM_START)) {
        sync();
        ++effects_;
        m_.mem_write((uint16_t)(a >> 4), (uint16_t)(a & 15), value);
        return;
    }
    // The ROM and the empty space above ignore writes.
    if (a < VIDEO_START && ram_[a] != value) {
        ram_[a] = value;
        ++effects_;
    }
}

// What a read of physical address `a` would give, with no cost and no
// effect: the code check looks at instructions and operands this way
// before the processor reads them.
uint8_t DosPc::peek(uint32_t a) {
    a &= ADDRESS_MASK;
    if (a - PLAIN_RAM_START < VIDEO_START - PLAIN_RAM_START) return ram_[a];
    if (machine_memory(a)) {
        sync();  // the tick as it stands after the instructions so far
        return m_.mem_peek(a);
    }
    if (a >= ROM_END) return 0xFF;
    return ram_[a];
}

// Before every instruction.  The interrupt flag: the machine's tick
// counts only while it is set.  PUSHF as a 386 does it in real mode (the
// emulator clears the IOPL and NT bits, 12-14, in the pushed word, which
// makes the program's processor check take it for an 80286).  A divide

void DosPc::push(uint16_t word) {
    auto& x = emu_->x86;
    x.R_SP = (uint16_t)(x.R_SP - 2);
    write_byte((x.R_SS_BASE + x.R_SP) & ADDRESS_MASK, (uint8_t)word);
    write_byte((x.R_SS_BASE + (uint16_t)(x.R_SP + 1)) & ADDRESS_MASK, (uint8_t)(word >> 8));
}

}  // namespace sim::dos
#endif
