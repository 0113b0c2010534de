#include "sim/dos_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>

#if LUMI_HAVE_X86EMU
#include <x86emu.h>
#endif

#include "sim/dos_command_line.h"

namespace sim {

namespace {

thread_local uint64_t instructions_executed = 0;
thread_local uint32_t vectors_after_run[256];
thread_local uint64_t instructions_skipped = 0;
thread_local uint64_t instructions_fast_forwarded = 0;

}  // namespace

uint64_t dos_instructions_executed() { return instructions_executed; }
uint32_t dos_vector_after_run(uint8_t number) { return vectors_after_run[number]; }
uint64_t dos_instructions_skipped() { return instructions_skipped; }
uint64_t dos_instructions_fast_forwarded() { return instructions_fast_forwarded; }

bool read_dos_program(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
    image.clear();
    // Non-blocking, so that a named pipe without a writer does not hold the
    // run; only a regular file is read, so a device such as /dev/zero is
    // never read without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = "the DOS program " + path + " is a folder, not a .COM file";
    } else if (!S_ISREG(st.st_mode)) {
        error = "the DOS program " + path + " is not a regular file";
    } else {
        // One byte more than a .COM file may hold tells a file that is too big
        // (or grew since fstat) from one that just fits.
        image.resize(DOS_COM_MAX_BYTES + 1);
        size_t got = 0;
        for (;;) {
            ssize_t n = ::read(fd, image.data() + got, image.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
                break;
            }
            got += (size_t)n;
            if (n == 0 || got == image.size()) {
                ok = true;
                break;
            }
        }
        image.resize(got);
        if (ok && got == 0) {
            ok = false;
            error = "the DOS program " + path + " is empty";
        } else if (ok && got > DOS_COM_MAX_BYTES) {
            ok = false;
            error = "the DOS program " + path + " is too big for a .COM file (more than 65280 bytes)";
        }
    }
    ::close(fd);
    if (!ok) image.clear();
    return ok;
}

#if LUMI_HAVE_X86EMU

bool dos_runner_available() { return true; }

namespace {

constexpr uint32_t ADDRESS_MASK = 0xFFFFF;  // the A20 gate is closed: addresses wrap at 1 MB
constexpr uint32_t TICK_ADDRESS = 0x46C;
// Below this the BIOS data area (with the tick) goes through the machine;
// from here to video memory is plain RAM.
constexpr uint32_t PLAIN_RAM_START = 0x500;
constexpr uint32_t VIDEO_START = 0xA0000;
constexpr uint32_t ROM_START = 0xC0000;
constexpr uint32_t ROM_END = 0xC8000;
// Instructions per call of the emulator: the time limit is checked between calls.
constexpr uint64_t SLICE = 1 << 20;

// DOS's own code: a segment below the program where the interrupt vectors
// of Ctrl-Break (1Bh), Ctrl-C (23h) and critical errors (24h) point at
// start, and where a handler that DOS calls returns to.  Each stub is an
// INT of a number the runner keeps for itself, recognised only in this
// segment.
constexpr uint16_t DOS_SEGMENT = 0x0060;
constexpr uint16_t STUB_BREAK = 0x00;         // default INT 1Bh: DOS notes the break
constexpr uint16_t STUB_CTRL_C = 0x04;        // default INT 23h: DOS ends the program
constexpr uint16_t STUB_CRITICAL = 0x08;      // default INT 24h: DOS's message, then Abort
constexpr uint16_t STUB_CTRL_C_DONE = 0x0C;   // an INT 23h handler returned
constexpr uint16_t STUB_CRITICAL_DONE = 0x10; // an INT 24h handler returned
constexpr uint16_t DEVICE_HEADER = 0x20;      // the drive's device header (BP:SI at INT 24h)
constexpr uint8_t INT_BREAK_NOTED = 0xF1, INT_CTRL_C_END = 0xF2, INT_CRITICAL_MESSAGE = 0xF3,
                  INT_CTRL_C_DONE = 0xF4, INT_CRITICAL_DONE = 0xF5;
// DOS's answer to a call whose critical error the handler failed.
constexpr uint16_t DOS_ERROR_FAIL_ON_INT24 = 0x53;

const char* fault_name(uint8_t n) {
    switch (n) {
    case 0x00: return "divide error";
    case 0x01: return "debug";
    case 0x03: return "breakpoint";
    case 0x04: return "overflow";
    case 0x05: return "bound range";
    case 0x06: return "invalid opcode";
    case 0x07: return "coprocessor not available";
    case 0x08: return "double fault";
    case 0x0A: return "invalid TSS";
    case 0x0B: return "segment not present";
    case 0x0C: return "stack fault";
    case 0x0D: return "general protection";
    case 0x0E: return "page fault";
    default: return "exception";
    }
}

std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// The segment registers in the emulator's order.
enum Segment { SEG_ES = R_ES_INDEX, SEG_CS = R_CS_INDEX, SEG_SS = R_SS_INDEX, SEG_DS = R_DS_INDEX, SEG_FS = R_FS_INDEX, SEG_GS = R_GS_INDEX };

// The segment register a segment-override prefix byte names, or -1.
inline int segment_override(uint8_t b) {
    switch (b) {
    case 0x26: return SEG_ES;
    case 0x2E: return SEG_CS;
    case 0x36: return SEG_SS;
    case 0x3E: return SEG_DS;
    case 0x64: return SEG_FS;
    case 0x65: return SEG_GS;
    default: return -1;
    }
}

// What the code check makes of an instruction's first byte: nothing, a
// prefix (the check looks at the byte after it), or PUSHF, DIV/IDIV (F6h,
// F7h) and AAM, which it must see before the emulator carries them out.
enum OpcodeKind : uint8_t { PLAIN, PREFIX, CHECKED };
constexpr std::array<uint8_t, 256> opcode_kinds() {
    std::array<uint8_t, 256> t{};
    for (uint8_t b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[b] = PREFIX;
    for (uint8_t b : {0x9C, 0xF6, 0xF7, 0xD4}) t[b] = CHECKED;
    return t;
}
constexpr std::array<uint8_t, 256> OPCODE_KIND = opcode_kinds();
// With fast-forwarding on, IN AL (E4h, ECh) and DEC of a register (48h-4Fh)
// may start a loop that is answered in bulk, and a jump (short, near or
// conditional) a way that the runner carries out itself.
enum : uint8_t { LOOP_START = 3, WAY_START = 4 };
constexpr std::array<uint8_t, 256> fast_forward_kinds() {
    std::array<uint8_t, 256> t = opcode_kinds();
    for (unsigned b : {0xE4, 0xEC}) t[b] = LOOP_START;
    for (unsigned b = 0x48; b < 0x50; ++b) t[b] = LOOP_START;
    for (unsigned b = 0x70; b < 0x80; ++b) t[b] = WAY_START;
    for (unsigned b : {0xE9, 0xEB}) t[b] = WAY_START;
    return t;
}
constexpr std::array<uint8_t, 256> OPCODE_KIND_FAST_FORWARD = fast_forward_kinds();

// INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS.
constexpr std::array<bool, 256> string_opcodes() {
    std::array<bool, 256> t{};
    for (unsigned b : {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}) t[b] = true;
    return t;
}
constexpr std::array<bool, 256> STRING_OPCODE = string_opcodes();

// Two-byte opcodes (0Fh xx) that only compute on registers and memory, or
// jump: the others read the time stamp or machine registers, or change the
// processor's mode, and end a watch for an endless loop.
bool plain_two_byte_opcode(uint8_t op) {
    if (op >= 0x80 && op <= 0x9F) return true;  // Jcc near, SETcc
    switch (op) {
    case 0xA0: case 0xA1: case 0xA3: case 0xA4: case 0xA5: case 0xA8: case 0xA9: case 0xAB: case 0xAC: case 0xAD:
    case 0xAF: case 0xB3: case 0xB6: case 0xB7: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        return true;  // PUSH/POP FS/GS, BT*, SHLD/SHRD, IMUL, MOVZX/MOVSX, BSF/BSR
    default:
        return false;
    }
}

// --- Loops answered in bulk ----------------------------------------------
//
// Most of a capture's instructions are in a few kinds of loop: polls of
// the card's status port (IN, a test of AL, a jump out, a counter counted
// down and a jump back), the busy-wait (a counter counted down), and the
// speed measurement's polls of port 61h and of the BIOS tick.  While the
// port or the tick cannot change, such a loop's passes are all the same but
// for its counter, so they can be answered in one step: the registers,
// flags, instruction count and clock they would leave.
//
// A loop is recognised from the program's bytes: a short cycle of
// register-only instructions (moves, logic, arithmetic without carry in,
// INC/DEC, jumps) with no write to memory, whose reads come from the card's
// status port, port 61h, the BIOS tick or plain RAM.  From the instruction
// at hand two passes are worked out on a copy of the registers; the loop
// qualifies when the second pass leaves every register as the first did
// but for at most one counter, an INC or DEC that nothing else in the loop
// reads, whose flags only a JE/JNE reads, and no jump reads a flag the pass
// has not written itself.  Then every later pass takes the same path with
// the same registers, the counter one step on, until the counter reaches
// zero or the port or tick changes: the passes before that are skipped,
// and the pass that leaves runs for real.
namespace loops {

// OUT, MOV_MR (a store of a register), INC and DEC of memory (INC_M, DEC_M)
// and the 32-bit near CALL and RET are only carried out one by one, never
// in a pass that is skipped; so are the instructions from ALU_RM on, which
// the way from one wait to the next holds (the drawing of a sample):
// arithmetic and logic with a memory operand (ALU_RM: register op= memory,
// ALU_MR: memory op= register, ALU_MI: memory op= immediate), a store of an
// immediate, LEA, MOVZX and MOVSX, the shifts SHL, SHR and SAR of a
// register or of memory, PUSH and POP of a register, and the signed
// multiplication of a register by a register, memory or an immediate (IMUL).
enum Kind : uint8_t { IN, MOV_RR, MOV_RI, MOV_RM, MOV_SR, ALU_RR, ALU_RI, NOT, INC, DEC, JCC, JMP, OUT, MOV_MR, CALL, RET, INC_M, DEC_M,
                      ALU_RM, ALU_MR, ALU_MI, MOV_MI, LEA, MOVX, SHIFT, SHIFT_M, PUSH, POP, IMUL };
enum Shift : uint8_t { SHL = 4, SHR = 5, SAL = 6, SAR = 7 };
enum Alu : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7, TEST = 8 };

constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr uint32_t ARITHMETIC_FLAGS = CF | PF | AF | ZF | SF | OF;
constexpr unsigned MAX_PASS = 48;  // instructions in one pass at most

struct Op {
    Kind kind;
    uint8_t size = 0;   // operand bytes: 1, 2 or 4
    uint8_t alu = 0;
    uint8_t dst = 0, src = 0;  // registers; for size 1, 4-7 are AH, CH, DH, BH
    uint8_t cond = 0;
    uint8_t len = 0;
    bool port_dx = false;
    uint8_t port = 0;
    uint32_t imm = 0;
    uint16_t target = 0;
    // A memory operand (MOV_RM): segment, 16- or 32-bit address form.
    uint8_t seg = 0;
    bool addr32 = false;
    int8_t base = -1, index = -1;
    uint8_t scale = 0;
    uint32_t disp = 0;
    // MOVX: the source's bytes (1 or 2), whether it is sign-extended and
    // whether it is in memory; SHIFT, SHIFT_M: the count from CL rather
    // than `imm`; IMUL: the source in memory, and whether the other factor
    // is the destination itself rather than `imm`.
    uint8_t src_size = 0;
    bool sign = false, memory_source = false, count_cl = false, by_destination = false;
    uint8_t reads = 0, writes = 0;  // the general registers it reads and writes (bit per register)
    std::array<uint8_t, 15> bytes{};
};

// The general register behind register number `r` of an operand of `size` bytes.
inline unsigned gpr(unsigned r, unsigned size) { return size == 1 && r >= 4 ? r - 4 : r; }

// Decodes the 16-bit code instruction at `code` (up to 15 bytes readable):
// false for anything outside the loops' instructions.
inline bool decode(const uint8_t* code, uint16_t ip, int default_seg_ds, Op& op) {
    bool op32 = false, addr32 = false, prefix66 = false;
    int seg = -1;
    unsigned n = 0;
    uint8_t b;
    for (;; ++n) {
        if (n >= 4) return false;
        b = code[n];
        if (b == 0x66) op32 = !op32, prefix66 = true;
        else if (b == 0x67) addr32 = !addr32;
        else if (segment_override(b) >= 0) seg = segment_override(b);
        else break;
    }
    ++n;
    const uint8_t vsize = op32 ? 4 : 2;
    auto imm_of = [&](unsigned bytes) {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= (uint32_t)code[n + i] << (8 * i);
        n += bytes;
        return v;
    };
    auto reg_mask = [](unsigned r, unsigned size) { return (uint8_t)(1u << gpr(r, size)); };
    // A memory operand (mod < 3): segment, base, index, scale and displacement.
    auto memory_operand = [&](unsigned mod, unsigned rm) {
        op.addr32 = addr32;
        int base_seg = R_DS_INDEX;
        if (!addr32) {
            static const int8_t base16[8] = {3, 3, 5, 5, -1, -1, 5, 3};
            static const int8_t index16[8] = {6, 7, 6, 7, 6, 7, -1, -1};
            if (mod == 0 && rm == 6) {
                op.disp = imm_of(2);
            } else {
                op.base = base16[rm];
                op.index = index16[rm];
                if (op.base == 5) base_seg = R_SS_INDEX;
                if (mod == 1) op.disp = (uint32_t)(int32_t)(int8_t)imm_of(1);
                else if (mod == 2) op.disp = imm_of(2);
            }
        } else {
            bool no_base = false;
            unsigned base = rm;
            if (rm == 4) {
                uint8_t sib = code[n++];
                unsigned index = (sib >> 3) & 7;
                base = sib & 7;
                if (index != 4) op.index = (int8_t)index, op.scale = sib >> 6;
                no_base = mod == 0 && base == 5;
            } else {
                no_base = mod == 0 && rm == 5;
            }
            if (!no_base) {
                op.base = (int8_t)base;
                // As the emulator takes it: [EBP+disp8] without a SIB byte from DS.
                if ((base == 4 || base == 5) && !(rm == 5 && mod == 1)) base_seg = R_SS_INDEX;
            }
            if (no_base || mod == 2) op.disp = imm_of(4);
            else if (mod == 1) op.disp = (uint32_t)(int32_t)(int8_t)imm_of(1);
        }
        (void)default_seg_ds;
        op.seg = (uint8_t)(seg >= 0 ? seg : base_seg);
        if (op.base >= 0) op.reads |= (uint8_t)(1u << op.base);
        if (op.index >= 0) op.reads |= (uint8_t)(1u << op.index);
    };
    // The r/m operand of a ModRM byte as the destination (a memory operand,
    // or register rm), and as the source of a register destination.
    auto rm_destination = [&](uint8_t modrm, Kind memory, Kind reg) {
        if ((modrm >> 6) != 3) {
            op.kind = memory;
            memory_operand(modrm >> 6, modrm & 7);
        } else {
            op.kind = reg;
            op.dst = modrm & 7;
        }
    };
    auto rm_source = [&](uint8_t modrm) {
        if ((modrm >> 6) != 3) {
            op.memory_source = true;
            memory_operand(modrm >> 6, modrm & 7);
        } else {
            op.src = modrm & 7;
        }
    };
    bool jump = false;
    if (b < 0x40 && (b & 7) < 6 && b != 0x0F) {
        uint8_t alu = b >> 3;
        if (alu == 2 || alu == 3) return false;  // ADC, SBB read the carry
        op.alu = alu;
        op.size = (b & 1) ? vsize : 1;
        if ((b & 7) >= 4) {  // AL/eAX, imm
            op.kind = ALU_RI;
            op.dst = 0;
            op.imm = imm_of(op.size == 1 ? 1 : op.size);
        } else {
            uint8_t modrm = code[n++];
            unsigned reg = (modrm >> 3) & 7, rm = modrm & 7;
            if ((modrm >> 6) != 3) {
                op.kind = (b & 2) ? ALU_RM : ALU_MR;
                op.dst = (uint8_t)reg;
                memory_operand(modrm >> 6, rm);
            } else {
                op.kind = ALU_RR;
                op.dst = (b & 2) ? reg : rm;
                op.src = (b & 2) ? rm : reg;
            }
        }
    } else if (b >= 0x40 && b < 0x50) {
        op.kind = b < 0x48 ? INC : DEC;
        op.size = vsize;
        op.dst = b & 7;
    } else if (b >= 0x70 && b < 0x80) {
        op.kind = JCC;
        op.cond = b & 15;
        op.imm = (uint32_t)(int32_t)(int8_t)code[n++];
        jump = true;
    } else if (b == 0x80 || b == 0x81 || b == 0x83) {
        uint8_t modrm = code[n++];
        uint8_t alu = (modrm >> 3) & 7;
        if (alu == 2 || alu == 3) return false;
        op.alu = alu;
        op.size = b == 0x80 ? 1 : vsize;
        rm_destination(modrm, ALU_MI, ALU_RI);
        op.imm = b == 0x83 ? (uint32_t)(int32_t)(int8_t)imm_of(1) : imm_of(op.size);
    } else if (b == 0x84 || b == 0x85 || b == 0xA8 || b == 0xA9) {
        op.alu = TEST;
        op.size = (b & 1) ? vsize : 1;
        if (b >= 0xA8) {
            op.kind = ALU_RI;
            op.dst = 0;
            op.imm = imm_of(op.size);
        } else {
            uint8_t modrm = code[n++];
            if ((modrm >> 6) != 3) {
                op.kind = ALU_MR;
                op.dst = (modrm >> 3) & 7;
                memory_operand(modrm >> 6, modrm & 7);
            } else {
                op.kind = ALU_RR;
                op.dst = modrm & 7;
                op.src = (modrm >> 3) & 7;
            }
        }
    } else if (b >= 0x88 && b <= 0x8B) {
        uint8_t modrm = code[n++];
        op.size = (b & 1) ? vsize : 1;
        unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        if (mod == 3) {
            op.kind = MOV_RR;
            op.dst = (b & 2) ? reg : rm;
            op.src = (b & 2) ? rm : reg;
        } else {
            op.kind = (b & 2) ? MOV_RM : MOV_MR;
            op.dst = reg;
            memory_operand(mod, rm);
        }
    } else if (b == 0x8E) {
        uint8_t modrm = code[n++];
        unsigned reg = (modrm >> 3) & 7;
        if ((modrm >> 6) != 3 || !(reg == R_ES_INDEX || reg == R_DS_INDEX || reg == R_FS_INDEX || reg == R_GS_INDEX))
            return false;
        op.kind = MOV_SR;
        op.size = 2;
        op.dst = (uint8_t)reg;
        op.src = modrm & 7;
    } else if (b >= 0xB0 && b < 0xC0) {
        op.kind = MOV_RI;
        op.size = b < 0xB8 ? 1 : vsize;
        op.dst = b & 7;
        op.imm = imm_of(op.size);
    } else if (b >= 0xA0 && b <= 0xA3) {  // MOV AL/eAX with a memory offset
        op.size = (b & 1) ? vsize : 1;
        op.kind = b < 0xA2 ? MOV_RM : MOV_MR;
        op.dst = 0;
        op.addr32 = addr32;
        op.disp = imm_of(addr32 ? 4 : 2);
        op.seg = (uint8_t)(seg >= 0 ? seg : R_DS_INDEX);
    } else if (b == 0xC6 || b == 0xC7) {
        uint8_t modrm = code[n++];
        if (((modrm >> 3) & 7) != 0) return false;
        op.size = b == 0xC6 ? 1 : vsize;
        rm_destination(modrm, MOV_MI, MOV_RI);
        op.imm = imm_of(op.size);
    } else if (b == 0x8D) {
        uint8_t modrm = code[n++];
        if ((modrm >> 6) == 3) return false;
        op.kind = LEA;
        op.size = vsize;
        op.dst = (modrm >> 3) & 7;
        memory_operand(modrm >> 6, modrm & 7);
    } else if (b == 0x0F && (code[n] == 0xB6 || code[n] == 0xB7 || code[n] == 0xBE || code[n] == 0xBF)) {
        const uint8_t b2 = code[n++];
        uint8_t modrm = code[n++];
        op.kind = MOVX;
        op.size = vsize;
        op.src_size = (b2 & 1) ? 2 : 1;
        op.sign = b2 >= 0xBE;
        op.dst = (modrm >> 3) & 7;
        rm_source(modrm);
    } else if (b == 0xC0 || b == 0xC1 || (b >= 0xD0 && b <= 0xD3)) {
        uint8_t modrm = code[n++];
        const uint8_t sub = (modrm >> 3) & 7;
        if (sub < SHL) return false;  // the rotations
        op.alu = sub == SAL ? (uint8_t)SHL : sub;
        op.size = (b & 1) ? vsize : 1;
        rm_destination(modrm, SHIFT_M, SHIFT);
        if (b <= 0xC1) op.imm = imm_of(1);
        else if (b <= 0xD1) op.imm = 1;
        else op.count_cl = true;
    } else if (b == 0x69 || b == 0x6B || (b == 0x0F && code[n] == 0xAF)) {
        // IMUL reg, r/m, imm (69h, 6Bh with a sign-extended byte) and IMUL reg, r/m (0Fh AFh).
        op.by_destination = b == 0x0F;
        if (op.by_destination) ++n;
        uint8_t modrm = code[n++];
        op.kind = IMUL;
        op.size = vsize;
        op.dst = (modrm >> 3) & 7;
        rm_source(modrm);
        if (b == 0x6B) op.imm = (uint32_t)(int32_t)(int8_t)imm_of(1);
        else if (b == 0x69) op.imm = imm_of(vsize);
    } else if (b >= 0x50 && b < 0x60 && (b & 7) != 4) {
        op.kind = b < 0x58 ? PUSH : POP;
        op.size = vsize;
        op.dst = b & 7;
    } else if (b == 0xE4 || b == 0xEC) {
        if (prefix66) return false;
        op.kind = IN;
        op.size = 1;
        op.dst = 0;
        op.port_dx = b == 0xEC;
        if (b == 0xE4) op.port = (uint8_t)imm_of(1);
    } else if (b == 0xE8 && prefix66 && !addr32 && seg < 0 && n == 2) {
        op.kind = CALL;
        op.imm = imm_of(4);
        const uint32_t target = ip + n + op.imm;
        if (target > 0xFFFF) return false;
        op.target = (uint16_t)target;
    } else if (b == 0xC3 && prefix66 && !addr32 && seg < 0 && n == 2) {
        op.kind = RET;
    } else if (b == 0xEE) {
        if (prefix66) return false;
        op.kind = OUT;
        op.size = 1;
        op.port_dx = true;
    } else if (b == 0xEB || b == 0xE9) {
        op.kind = JMP;
        op.imm = b == 0xEB ? (uint32_t)(int32_t)(int8_t)imm_of(1) : (uint32_t)(int32_t)(int16_t)imm_of(2);
        jump = true;
    } else if (b == 0x0F && code[n] >= 0x80 && code[n] < 0x90) {
        op.kind = JCC;
        op.cond = code[n++] & 15;
        op.imm = (uint32_t)(int32_t)(int16_t)imm_of(2);
        jump = true;
    } else if (b == 0xF6 || b == 0xF7) {
        uint8_t modrm = code[n++];
        unsigned sub = (modrm >> 3) & 7;
        if ((modrm >> 6) != 3 || !(sub == 0 || sub == 2)) return false;
        op.size = b == 0xF6 ? 1 : vsize;
        op.dst = modrm & 7;
        if (sub == 0) {
            op.kind = ALU_RI;
            op.alu = TEST;
            op.imm = imm_of(op.size);
        } else {
            op.kind = NOT;
        }
    } else if (b == 0xFE || b == 0xFF) {
        uint8_t modrm = code[n++];
        unsigned sub = (modrm >> 3) & 7;
        if (sub > 1) return false;
        op.size = b == 0xFE ? 1 : vsize;
        rm_destination(modrm, sub == 0 ? INC_M : DEC_M, sub == 0 ? INC : DEC);
    } else {
        return false;
    }
    if (jump && (prefix66 || seg >= 0 || addr32)) return false;
    if (n > 15) return false;
    op.len = (uint8_t)n;
    if (jump) op.target = (uint16_t)(ip + n + op.imm);
    // The registers each kind reads and writes.
    switch (op.kind) {
    case IN:
        op.writes = 1;
        if (op.port_dx) op.reads |= 1u << 2;
        break;
    case MOV_RR:
        op.reads |= reg_mask(op.src, op.size);
        op.writes = reg_mask(op.dst, op.size);
        break;
    case MOV_RI:
    case MOV_RM:
        op.writes = reg_mask(op.dst, op.size);
        break;
    case MOV_MR:
        op.reads |= reg_mask(op.dst, op.size);
        break;
    case OUT:
        op.reads |= 1u << 0 | 1u << 2;
        break;
    case CALL:
    case RET:
        op.reads |= 1u << 4;
        op.writes = 1u << 4;
        break;
    case MOV_SR:
        op.reads |= reg_mask(op.src, 2);
        break;
    case ALU_RR:
        op.reads |= reg_mask(op.src, op.size) | reg_mask(op.dst, op.size);
        if (op.alu != CMP && op.alu != TEST) op.writes = reg_mask(op.dst, op.size);
        break;
    case ALU_RI:
        op.reads |= reg_mask(op.dst, op.size);
        if (op.alu != CMP && op.alu != TEST) op.writes = reg_mask(op.dst, op.size);
        break;
    case NOT:
    case INC:
    case DEC:
        op.reads |= reg_mask(op.dst, op.size);
        op.writes = reg_mask(op.dst, op.size);
        break;
    default:
        break;
    }
    std::memcpy(op.bytes.data(), code, n);
    return true;
}

// The processor's state as a loop sees it.
struct State {
    uint32_t r[8];
    uint32_t flags;
    uint16_t sreg[6];
    uint16_t ip;
};

inline uint32_t mask_of(unsigned size) { return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu; }
inline uint32_t sign_of(unsigned size) { return 1u << (8 * size - 1); }

inline uint32_t get(const State& s, unsigned r, unsigned size) {
    if (size == 1) return r < 4 ? s.r[r] & 0xFF : (s.r[r - 4] >> 8) & 0xFF;
    return s.r[r] & mask_of(size);
}
inline void put(State& s, unsigned r, unsigned size, uint32_t v) {
    if (size == 4) s.r[r] = v;
    else if (size == 2) s.r[r] = (s.r[r] & 0xFFFF0000u) | (v & 0xFFFF);
    else if (r < 4) s.r[r] = (s.r[r] & 0xFFFFFF00u) | (v & 0xFF);
    else s.r[r - 4] = (s.r[r - 4] & 0xFFFF00FFu) | ((v & 0xFF) << 8);
}

inline bool even_parity(uint32_t v) { return !__builtin_parity(v & 0xFF); }

// The result's sign, zero and parity flags.
inline uint32_t szp(uint32_t res, unsigned size) {
    uint32_t f = 0;
    if (res & sign_of(size)) f |= SF;
    if ((res & mask_of(size)) == 0) f |= ZF;
    if (even_parity(res)) f |= PF;
    return f;
}

// The flags an operation writes, and their values, as the emulator sets
// them: the carry and borrow chains give AF and OF.
struct Flags {
    uint32_t written, value;
};

inline Flags add_flags(uint32_t d, uint32_t s, uint32_t res, unsigned size, bool carry_too) {
    uint32_t cc = (s & d) | (~res & (s | d));
    uint32_t f = szp(res, size);
    if ((cc >> (8 * size - 2) ^ cc >> (8 * size - 1)) & 1) f |= OF;
    if (cc & 8) f |= AF;
    if (carry_too && (cc & sign_of(size))) f |= CF;
    return {carry_too ? ARITHMETIC_FLAGS : ARITHMETIC_FLAGS & ~CF, f};
}
inline Flags sub_flags(uint32_t d, uint32_t s, uint32_t res, unsigned size, bool carry_too) {
    uint32_t bc = (res & (~d | s)) | (~d & s);
    uint32_t f = szp(res, size);
    if ((bc >> (8 * size - 2) ^ bc >> (8 * size - 1)) & 1) f |= OF;
    if (bc & 8) f |= AF;
    if (carry_too && (bc & sign_of(size))) f |= CF;
    return {carry_too ? ARITHMETIC_FLAGS : ARITHMETIC_FLAGS & ~CF, f};
}
// AND, OR, XOR and TEST: OF and CF cleared; the emulator clears AF but
// for TEST, which leaves it.
inline Flags logic_flags(uint32_t res, unsigned size, uint8_t alu) {
    return {alu == TEST ? ARITHMETIC_FLAGS & ~AF : ARITHMETIC_FLAGS, szp(res, size)};
}

// The flags a condition code reads, and whether it holds.
inline uint32_t cond_reads(unsigned cond) {
    switch (cond >> 1) {
    case 0: return OF;
    case 1: return CF;
    case 2: return ZF;
    case 3: return CF | ZF;
    case 4: return SF;
    case 5: return PF;
    case 6: return SF | OF;
    default: return ZF | SF | OF;
    }
}
inline bool cond_holds(unsigned cond, uint32_t f) {
    bool r;
    switch (cond >> 1) {
    case 0: r = f & OF; break;
    case 1: r = f & CF; break;
    case 2: r = f & ZF; break;
    case 3: r = (f & CF) || (f & ZF); break;
    case 4: r = f & SF; break;
    case 5: r = f & PF; break;
    case 6: r = !(f & SF) != !(f & OF); break;
    default: r = (f & ZF) || (!(f & SF) != !(f & OF)); break;
    }
    return (cond & 1) ? !r : r;
}

// One instruction on `s`, with its flags: the operation's result.
inline void execute(const Op& op, State& s, uint32_t read_value, Flags& flags) {
    flags = {0, 0};
    const unsigned size = op.size;
    switch (op.kind) {
    case IN:
    case MOV_RM:
        put(s, op.dst, size, read_value);
        break;
    case MOV_RR: put(s, op.dst, size, get(s, op.src, size)); break;
    case MOV_RI: put(s, op.dst, size, op.imm); break;
    case MOV_SR: s.sreg[op.dst] = (uint16_t)get(s, op.src, 2); break;
    case NOT: put(s, op.dst, size, ~get(s, op.dst, size)); break;
    case INC:
    case DEC: {
        uint32_t d = get(s, op.dst, size);
        uint32_t res = (op.kind == INC ? d + 1 : d - 1) & mask_of(size);
        flags = op.kind == INC ? add_flags(d, 1, res, size, false) : sub_flags(d, 1, res, size, false);
        put(s, op.dst, size, res);
        break;
    }
    case ALU_RR:
    case ALU_RI: {
        uint32_t d = get(s, op.dst, size);
        uint32_t v = (op.kind == ALU_RR ? get(s, op.src, size) : op.imm) & mask_of(size);
        uint32_t res = 0;
        switch (op.alu) {
        case ADD: res = (d + v) & mask_of(size); flags = add_flags(d, v, res, size, true); break;
        case SUB:
        case CMP: res = (d - v) & mask_of(size); flags = sub_flags(d, v, res, size, true); break;
        case OR: res = d | v; flags = logic_flags(res, size, OR); break;
        case AND:
        case TEST: res = d & v; flags = logic_flags(res, size, op.alu); break;
        case XOR: res = d ^ v; flags = logic_flags(res, size, XOR); break;
        }
        if (op.alu != CMP && op.alu != TEST) put(s, op.dst, size, res);
        break;
    }
    default:
        break;
    }
    s.flags = (s.flags & ~flags.written) | (flags.value & flags.written);
}

// An arithmetic or logic operation of `size` bytes, with its flags.
inline uint32_t alu(uint8_t kind, uint32_t d, uint32_t v, unsigned size, Flags& flags) {
    d &= mask_of(size);
    v &= mask_of(size);
    switch (kind) {
    case ADD: {
        uint32_t res = (d + v) & mask_of(size);
        flags = add_flags(d, v, res, size, true);
        return res;
    }
    case SUB:
    case CMP: {
        uint32_t res = (d - v) & mask_of(size);
        flags = sub_flags(d, v, res, size, true);
        return res;
    }
    case OR: flags = logic_flags(d | v, size, OR); return d | v;
    case XOR: flags = logic_flags(d ^ v, size, XOR); return d ^ v;
    default: flags = logic_flags(d & v, size, kind); return d & v;  // AND, TEST
    }
}

// SHL, SHR or SAR of `d` (`size` bytes) by `count`, 1 to the operand's
// bits less one, as the emulator does them: CF the last bit shifted out;
// SF, ZF and PF from the result; OF, for SHL and SHR only, from a shift by
// one (SHL: the result's sign against CF; SHR: the operand's sign) and
// cleared by a longer one; SAR leaves OF, and no shift touches AF.
inline uint32_t shift(uint8_t kind, uint32_t d, unsigned count, unsigned size, Flags& flags) {
    const unsigned bits = 8 * size;
    d &= mask_of(size);
    uint32_t res;
    bool carry;
    if (kind == SHL) {
        res = (d << count) & mask_of(size);
        carry = (d >> (bits - count)) & 1;
    } else {
        carry = (d >> (count - 1)) & 1;
        res = d >> count;
        if (kind == SAR && (d & sign_of(size))) res |= mask_of(size) & ~(mask_of(size) >> count);
    }
    uint32_t f = szp(res, size) | (carry ? CF : 0);
    flags.written = CF | SF | ZF | PF;
    if (kind != SAR) {
        flags.written |= OF;
        if (count == 1 && (kind == SHL ? ((res & sign_of(size)) != 0) != carry : (d & sign_of(size)) != 0)) f |= OF;
    }
    flags.value = f;
    return res;
}

// The signed product of `a` and `b` (`size` bytes, 2 or 4) cut to `size`
// bytes, with its flags as the emulator sets them: CF and OF when the cut
// changes the product's value; SF and PF from the cut result, ZF from the
// whole double-width product; AF cleared.
inline uint32_t imul(uint32_t a, uint32_t b, unsigned size, Flags& flags) {
    const int64_t x = size == 2 ? (int16_t)a : (int32_t)a, y = size == 2 ? (int16_t)b : (int32_t)b;
    const int64_t product = x * y;
    const uint32_t res = (uint32_t)product & mask_of(size);
    const int64_t cut = size == 2 ? (int16_t)res : (int32_t)res;
    uint32_t f = szp(res, size) & ~ZF;
    if (product == 0) f |= ZF;
    if (cut != product) f |= CF | OF;
    flags = {ARITHMETIC_FLAGS, f};
    return res;
}

// The offset of a memory operand in its segment, as the processor forms it.
inline uint32_t offset_of(const Op& op, const State& s) {
    uint32_t offset = op.disp;
    if (op.base >= 0) offset += op.addr32 ? s.r[op.base] : (uint16_t)s.r[op.base];
    if (op.index >= 0) offset += (op.addr32 ? s.r[op.index] : (uint16_t)s.r[op.index]) << op.scale;
    return op.addr32 ? offset : (uint16_t)offset;
}

// One instruction of the way between two waits (a kind from ALU_RM on, or
// MOV_RM, MOV_MR, INC_M, DEC_M) on `s`, its memory through `m`:
// m.locate(op, s, a) gives the linear address of its memory operand (false
// past the segment's limit), m.locate_stack(s, offset, size, a) that of the
// stack at `offset`, m.load(a, size) and m.store(a, size, v) make the
// accesses, one by one in the processor's order.  False, with nothing
// done, for what it leaves to the emulator: an operand past its segment's
// limit, a stack that would wrap, a shift by 0 or by the operand's bits or
// more.  The instruction pointer is not moved.
template <class Memory>
bool step(const Op& op, State& s, Memory& m) {
    const unsigned size = op.size;
    Flags f{0, 0};
    uint32_t a = 0;
    switch (op.kind) {
    case MOV_RM:
        if (!m.locate(op, s, a)) return false;
        put(s, op.dst, size, m.load(a, size));
        break;
    case MOV_MR:
    case MOV_MI:
        if (!m.locate(op, s, a)) return false;
        m.store(a, size, op.kind == MOV_MR ? get(s, op.dst, size) : op.imm);
        break;
    case ALU_RM: {
        if (!m.locate(op, s, a)) return false;
        uint32_t res = alu(op.alu, get(s, op.dst, size), m.load(a, size), size, f);
        if (op.alu != CMP) put(s, op.dst, size, res);
        break;
    }
    case ALU_MR:
    case ALU_MI: {
        if (!m.locate(op, s, a)) return false;
        uint32_t res = alu(op.alu, m.load(a, size), op.kind == ALU_MR ? get(s, op.dst, size) : op.imm, size, f);
        if (op.alu != CMP && op.alu != TEST) m.store(a, size, res);
        break;
    }
    case INC_M:
    case DEC_M: {
        if (!m.locate(op, s, a)) return false;
        const uint32_t d = m.load(a, size);
        const uint32_t res = (op.kind == INC_M ? d + 1 : d - 1) & mask_of(size);
        f = op.kind == INC_M ? add_flags(d, 1, res, size, false) : sub_flags(d, 1, res, size, false);
        m.store(a, size, res);
        break;
    }
    case LEA: put(s, op.dst, size, offset_of(op, s)); break;
    case MOVX: {
        uint32_t v;
        if (op.memory_source) {
            if (!m.locate(op, s, a)) return false;
            v = m.load(a, op.src_size);
        } else {
            v = get(s, op.src, op.src_size);
        }
        if (op.sign) v = op.src_size == 1 ? (uint32_t)(int32_t)(int8_t)v : (uint32_t)(int32_t)(int16_t)v;
        put(s, op.dst, size, v);
        break;
    }
    case SHIFT:
    case SHIFT_M: {
        const unsigned count = op.count_cl ? s.r[1] & 0xFF : op.imm & 0xFF;
        if (count == 0 || count >= 8 * size) return false;
        if (op.kind == SHIFT) {
            put(s, op.dst, size, shift(op.alu, get(s, op.dst, size), count, size, f));
        } else {
            if (!m.locate(op, s, a)) return false;
            const uint32_t d = m.load(a, size);
            m.store(a, size, shift(op.alu, d, count, size, f));
        }
        break;
    }
    case IMUL: {
        uint32_t v;
        if (op.memory_source) {
            if (!m.locate(op, s, a)) return false;
            v = m.load(a, size);
        } else {
            v = get(s, op.src, size);
        }
        put(s, op.dst, size, imul(v, op.by_destination ? get(s, op.dst, size) : op.imm, size, f));
        break;
    }
    case PUSH:
    case POP: {
        const uint16_t sp = (uint16_t)s.r[4];
        if (op.kind == PUSH ? sp < size : sp > 0x10000 - size) return false;
        const uint16_t at = op.kind == PUSH ? (uint16_t)(sp - size) : sp;
        if (!m.locate_stack(s, at, size, a)) return false;
        if (op.kind == PUSH) m.store(a, size, get(s, op.dst, size));
        else put(s, op.dst, size, m.load(a, size));
        s.r[4] = (s.r[4] & 0xFFFF0000u) | (uint16_t)(op.kind == PUSH ? sp - size : sp + size);
        break;
    }
    default:
        return false;
    }
    s.flags = (s.flags & ~f.written) | (f.value & f.written);
    return true;
}

}  // namespace loops

// One DOS program on one machine: the processor, the program's memory and
// the bookkeeping between the processor's instruction count and the
// machine's clock.
class DosPc {
public:
    DosPc(Machine& machine, std::vector<uint8_t> image, const std::string& tail)
        : m_(machine), instruction_(machine.config().cpu.instruction), ram_(ADDRESS_MASK + 1, 0) {
        emu_ = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
        emu_->_private = this;
        x86emu_set_memio_handler(emu_, &DosPc::memio);
        x86emu_set_intr_handler(emu_, &DosPc::intr);
        x86emu_set_code_handler(emu_, &DosPc::code_check);
        tsc_ = &emu_->x86.R_TSC;
        synced_ = *tsc_;
        instructions_skipped = 0;
        instructions_fast_forwarded = 0;
        if (machine.config().fast_forward) {
            kinds_ = OPCODE_KIND_FAST_FORWARD.data();
            loop_cold_.assign(ADDRESS_MASK + 1, 0);
            loop_op_index_.assign(ADDRESS_MASK + 1, 0);
        }

        // The program segment prefix: INT 20h at 0, the top of memory at 2,
        // the command tail at 80h ended by CR.
        uint8_t* psp = &ram_[(uint32_t)DOS_LOAD_SEGMENT * 16];
        psp[0] = 0xCD;
        psp[1] = 0x20;
        psp[2] = (uint8_t)DOS_MEMORY_TOP;
        psp[3] = (uint8_t)(DOS_MEMORY_TOP >> 8);
        psp[0x80] = (uint8_t)tail.size();
        std::memcpy(psp + 0x81, tail.data(), tail.size());
        psp[0x81 + tail.size()] = '\r';
        std::memcpy(psp + 0x100, image.data(), image.size());
        // The stack: SP = FFFEh with a 0 word on it, so a near return reaches INT 20h.
        psp[0xFFFE] = 0;
        psp[0xFFFF] = 0;

        // DOS's stubs and the vectors that point at them.
        const uint8_t stubs[][4] = {{0xCD, INT_BREAK_NOTED, 0xCF, 0}, {0xCD, INT_CTRL_C_END, 0xCF, 0},
                                    {0xCD, INT_CRITICAL_MESSAGE, 0xCF, 0}, {0xCD, INT_CTRL_C_DONE, 0, 0},
                                    {0xCD, INT_CRITICAL_DONE, 0, 0}};
        std::memcpy(&ram_[(uint32_t)DOS_SEGMENT * 16], stubs, sizeof stubs);
        set_vector(0x1B, DOS_SEGMENT, STUB_BREAK);
        set_vector(0x23, DOS_SEGMENT, STUB_CTRL_C);
        set_vector(0x24, DOS_SEGMENT, STUB_CRITICAL);

        for (sel_t* s : {emu_->x86.R_CS_SEL, emu_->x86.R_DS_SEL, emu_->x86.R_ES_SEL, emu_->x86.R_SS_SEL})
            x86emu_set_seg_register(emu_, s, DOS_LOAD_SEGMENT);
        x86emu_set_seg_register(emu_, emu_->x86.R_FS_SEL, 0);
        x86emu_set_seg_register(emu_, emu_->x86.R_GS_SEL, 0);
        emu_->x86.R_EIP = 0x100;
        emu_->x86.R_ESP = 0xFFFE;
        emu_->x86.R_EFLG = F_IF | F_ALWAYS_ON;  // DOS starts a program with interrupts enabled
        interrupts_ = m_.interrupts_enabled();
    }

    ~DosPc() {
        instructions_executed = *tsc_;
        for (unsigned n = 0; n < 256; ++n) vectors_after_run[n] = vector((uint8_t)n);
        x86emu_done(emu_);
    }

    DosPc(const DosPc&) = delete;
    DosPc& operator=(const DosPc&) = delete;

    // Runs the program to its exit, which leaves through Machine::exit or
    // Machine::fail.  Nothing here needs unwinding.
    [[noreturn]] void execute() {
        for (;;) {
            uint64_t effects_before = effects_;
            emu_->max_instr = *tsc_ + SLICE;
            unsigned stop = x86emu_run(emu_, X86EMU_RUN_MAX_INSTR);
            instructions_executed = *tsc_;
            sync();
            if (exit_code_ >= 0) m_.exit((uint8_t)exit_code_);
            if (stop & X86EMU_RUN_NO_CODE) {  // the code check stopped the processor before an instruction
                if (endless_) run_to_the_time_limit();
                if (fault_ >= 0) {
                    uint8_t n = (uint8_t)fault_;
                    fault_ = -1;
                    raise_exception(n);
                }
                continue;
            }
            if (stop & X86EMU_RUN_MAX_INSTR) {
                // A whole slice that changed nothing but registers: watch for
                // the registers to come back to where they are now.
                if (!watching_ && effects_ == effects_before) start_watch();
                continue;
            }
            m_.fail("the DOS program halted the processor at " + where());
        }
    }

private:
    // Charges the instructions carried out since the last bus access.
    void sync() {
        uint64_t n = *tsc_;
        if (n != synced_) {
            m_.advance((n - synced_) * instruction_);
            synced_ = n;
        }
    }

    std::string where() const {
        return hex(emu_->x86.saved_cs, 4) + ":" + hex(emu_->x86.saved_eip, 4);
    }

    // Guest memory as the BIOS and DOS services see it: byte i of a block at
    // segment:offset is at segment * 16 + (offset + i), the offset wrapping
    // within its 64 KB segment as a real-mode processor's string
    // instructions wrap it, and the address within the 1 MB of real-mode
    // memory (the A20 gate is closed).  The bytes go through the same paths
    // as the processor's own accesses, so no service reaches past the
    // emulated memory.
    static uint32_t linear(uint16_t segment, uint16_t offset) { return ((uint32_t)segment * 16 + offset) & ADDRESS_MASK; }
    uint8_t guest_byte(uint16_t segment, uint16_t offset) { return read_byte(linear(segment, offset)); }
    // The services' copies of guest memory go into the DosPc's own buffers,
    // not into locals: a run may end inside a service (the program's exit,
    // a failure, the time limit), and its end jumps straight out of the
    // program, past a local's destructor.
    std::vector<uint8_t>& guest_bytes(uint16_t segment, uint16_t offset, uint32_t count) {
        service_bytes_.resize(count);
        for (uint32_t i = 0; i < count; ++i) service_bytes_[i] = guest_byte(segment, (uint16_t)(offset + i));
        return service_bytes_;
    }
    void put_guest_bytes(uint16_t segment, uint16_t offset, const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) write_byte(linear(segment, (uint16_t)(offset + i)), bytes[i]);
    }
    // A name ended by a 0 byte, of at most 128 characters, into the service
    // buffer `which` (0 or 1: a rename reads two).
    const char* asciiz(uint16_t segment, uint16_t offset, int which = 0) {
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
    std::string service_text_;  // a string printed by INT 21h AH=09h

    // Memory and ports.  Plain RAM is read and written here at no cost; the
    // BIOS data area, video memory and the ROM are the machine's.  Every
    // write that changes a byte, and every access to a port or to the
    // machine's memory, counts as an effect for the endless-loop watch.
    static unsigned memio(x86emu_t* emu, u32 addr, u32* val, unsigned type) {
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

    unsigned memio_slow(u32 addr, u32* val, unsigned type) {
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

    static bool machine_memory(uint32_t a) {
        return (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) || (a >= VIDEO_START && a < ROM_END);
    }

    uint8_t read_byte(uint32_t a) {
        if (machine_memory(a)) {
            sync();
            ++effects_;
            return m_.mem_read((uint16_t)(a >> 4), (uint16_t)(a & 15));
        }
        if (a >= ROM_END) return 0xFF;  // nothing answers above the video ROM
        return ram_[a];
    }

    void write_byte(uint32_t a, uint8_t value) {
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
    uint8_t peek(uint32_t a) {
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
    // that would fault is stopped before the emulator carries it out, since
    // the emulator's own division would trap in the host: the run loop
    // raises the processor's exception instead.  And the watch for an
    // endless loop.
    static int code_check(x86emu_t* emu) {
        DosPc* pc = static_cast<DosPc*>(emu->_private);
        auto& x = emu->x86;
        if (((x.R_EFLG & F_IF) != 0) != pc->interrupts_) pc->interrupt_flag_changed();
        if (pc->watching_ || pc->held_passes_ || (x.R_CS_ACC & 0x400)) return pc->check_before_instruction();
        const uint8_t* kinds = pc->kinds_;
        for (;;) {
            uint32_t ip = x.R_EIP;
            uint8_t kind = kinds[pc->code_byte(x.R_CS_BASE + ip)];
            if (kind == PLAIN) return 0;
            if (kind == PREFIX) {
                kind = kinds[pc->code_byte(x.R_CS_BASE + (uint16_t)(ip + 1))];
                if (kind == PLAIN || kind == WAY_START) return 0;
                if (kind != LOOP_START) return pc->check_before_instruction();
            }
            if (kind == WAY_START) {
                if (!pc->way()) return 0;
                continue;
            }
            if (kind != LOOP_START) return pc->check_before_instruction();
            // A loop carried out here may end at another instruction (the
            // one after the loop), which is looked at the same way.
            if (!pc->fast_forward()) return 0;
        }
    }

    uint8_t code_byte(uint32_t a) {
        a &= ADDRESS_MASK;
        return a - PLAIN_RAM_START < VIDEO_START - PLAIN_RAM_START ? ram_[a] : peek(a);
    }

    [[gnu::noinline]] void interrupt_flag_changed() {
        interrupts_ = !interrupts_;
        sync();
        ++effects_;
        m_.set_interrupts(interrupts_);
    }

    [[gnu::noinline]] int check_before_instruction() {
        auto& x = emu_->x86;
        if (held_passes_ && finish_repeated_string()) return 1;
        for (;;) {
            uint8_t op = peek(x.R_CS_BASE + x.R_EIP);
            if (op == 0x9C) {
                uint16_t flags = (uint16_t)((x.R_FLG & 0x7FD5) | F_ALWAYS_ON);
                push(flags);
                x.R_IP = (uint16_t)(x.R_IP + 1);
                ++*tsc_;
                continue;
            }
            if (OPCODE_KIND[op] != PLAIN || (watching_ && op == 0x0F)) {
                int verdict = check_instruction();
                if (verdict != 0) return verdict;
            }
            break;
        }
        if (watching_) return watch();
        return 0;
    }

    void push(uint16_t word) {
        auto& x = emu_->x86;
        x.R_SP = (uint16_t)(x.R_SP - 2);
        write_byte((x.R_SS_BASE + x.R_SP) & ADDRESS_MASK, (uint8_t)word);
        write_byte((x.R_SS_BASE + (uint16_t)(x.R_SP + 1)) & ADDRESS_MASK, (uint8_t)(word >> 8));
    }

    uint32_t reg32(unsigned i) const {
        const auto& x = emu_->x86;
        switch (i & 7) {
        case 0: return x.R_EAX;
        case 1: return x.R_ECX;
        case 2: return x.R_EDX;
        case 3: return x.R_EBX;
        case 4: return x.R_ESP;
        case 5: return x.R_EBP;
        case 6: return x.R_ESI;
        default: return x.R_EDI;
        }
    }
    uint8_t reg8(unsigned i) const { return i < 4 ? (uint8_t)reg32(i) : (uint8_t)(reg32(i - 4) >> 8); }

    // The instruction at CS:IP, prefixes and all: 0 to let the emulator
    // carry it out, 1 to stop it first (a divide fault, in fault_, or an
    // instruction that ends the endless-loop watch).
    int check_instruction() {
        const auto& x = emu_->x86;
        const bool code32 = (x.R_CS_ACC & 0x400) != 0;  // the D bit of the code segment
        const uint32_t ip = x.R_EIP;
        auto offset_of = [&](unsigned i) -> uint32_t { return code32 ? ip + i : (uint16_t)(ip + i); };
        auto code = [&](unsigned i) { return peek(x.R_CS_BASE + offset_of(i)); };
        bool op32 = code32, addr32 = code32;
        int segment = -1;
        uint8_t repeat = 0;
        unsigned n = 0;
        uint8_t op = 0;
        for (;; ++n) {
            // A 386 takes no instruction longer than 15 bytes (general
            // protection); the emulator would read prefixes without end.
            if (n == 15) {
                fault_ = 0x0D;
                return 1;
            }
            op = code(n);
            // Each 66h or 67h toggles the size, as the emulator decodes them
            // (a 386 takes a repeated prefix once): the check must see the
            // instruction the emulator carries out.
            if (op == 0x66) op32 = !op32;
            else if (op == 0x67) addr32 = !addr32;
            else if (segment_override(op) >= 0) segment = segment_override(op);
            else if (op == 0xF2 || op == 0xF3) repeat = op;
            else if (op != 0xF0) break;
        }
        ++n;
        if (op == 0x0F) {
            if (watching_ && !plain_two_byte_opcode(code(n))) watching_ = false;
            return 0;
        }
        if (repeat && addr32 && STRING_OPCODE[op]) return check_repeated_string(op, op32, segment, repeat);
        int fault = -1;
        if (op == 0xD4) {  // AAM imm8: AL / imm8
            ++n;
            if (code(n - 1) == 0) fault = 0x00;
        } else if (op == 0xF6 || op == 0xF7) {
            uint8_t modrm = code(n++);
            unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
            if (reg < 6) return 0;  // TEST, NOT, NEG, MUL, IMUL
            unsigned size = op == 0xF6 ? 1 : op32 ? 4 : 2;
            uint32_t divisor = 0;
            if (mod == 3) {
                divisor = size == 1 ? reg8(rm) : size == 2 ? (uint16_t)reg32(rm) : reg32(rm);
            } else {
                uint32_t offset = 0;
                int base_segment = SEG_DS;
                if (!addr32) {
                    static const int8_t base16[8] = {3, 3, 5, 5, -1, -1, 5, 3};   // BX, BX, BP, BP, -, -, BP, BX
                    static const int8_t index16[8] = {6, 7, 6, 7, 6, 7, -1, -1};  // SI, DI, SI, DI, SI, DI
                    uint32_t ea = 0;
                    if (mod == 0 && rm == 6) {
                        ea = code(n) | (uint32_t)code(n + 1) << 8;
                        n += 2;
                    } else {
                        if (base16[rm] >= 0) ea += (uint16_t)reg32((unsigned)base16[rm]);
                        if (index16[rm] >= 0) ea += (uint16_t)reg32((unsigned)index16[rm]);
                        if (base16[rm] == 5) base_segment = SEG_SS;
                        if (mod == 1) {
                            ea += (uint32_t)(int32_t)(int8_t)code(n);
                            n += 1;
                        } else if (mod == 2) {
                            ea += code(n) | (uint32_t)code(n + 1) << 8;
                            n += 2;
                        }
                    }
                    offset = (uint16_t)ea;
                } else {
                    bool no_base = false;
                    unsigned base = rm;
                    if (rm == 4) {
                        uint8_t sib = code(n++);
                        unsigned index = (sib >> 3) & 7;
                        base = sib & 7;
                        if (index != 4) offset += reg32(index) << (sib >> 6);
                        no_base = mod == 0 && base == 5;
                    } else {
                        no_base = mod == 0 && rm == 5;
                    }
                    if (!no_base) {
                        offset += reg32(base);
                        // EBP and ESP as a base take SS, but for [EBP+disp8]
                        // without a SIB byte, which the emulator takes from DS:
                        // the check must read the divisor the emulator divides by.
                        if ((base == 4 || base == 5) && !(rm == 5 && mod == 1)) base_segment = SEG_SS;
                    }
                    if (no_base || mod == 2) {
                        offset += code(n) | (uint32_t)code(n + 1) << 8 | (uint32_t)code(n + 2) << 16 | (uint32_t)code(n + 3) << 24;
                        n += 4;
                    } else if (mod == 1) {
                        offset += (uint32_t)(int32_t)(int8_t)code(n);
                        n += 1;
                    }
                }
                int seg = segment >= 0 ? segment : base_segment;
                const sel_t& s = x.seg[seg];
                if ((uint64_t)offset + size - 1 > s.limit) {
                    fault = seg == SEG_SS ? 0x0C : 0x0D;  // past the segment's limit: stack fault or general protection
                } else {
                    for (unsigned i = 0; i < size; ++i) divisor |= (uint32_t)peek(s.base + offset + i) << (8 * i);
                }
            }
            if (fault < 0 && divide_overflows(size, reg == 7, divisor)) fault = 0x00;
        } else {
            return 0;
        }
        if (n > 15) fault = 0x0D;  // too long, as above
        if (fault < 0) return 0;
        // An instruction that runs past the end of the code segment faults
        // before it divides.
        if ((uint64_t)(code32 ? ip : (uint16_t)ip) + n - 1 > x.R_CS_LIMIT) fault = 0x0D;
        fault_ = fault;
        return 1;
    }

    // A REP string instruction with 32-bit addresses: ECX can ask for far
    // more passes than the 64 KB segments hold, and the emulator would go
    // on through every one of them (billions, in one instruction) where a
    // 386 faults at the first access past the limit.  The passes within the
    // limits run as they are; the rest are held back and the fault raised
    // after them, with ECX, ESI and EDI where the faulting pass left them.
    int check_repeated_string(uint8_t op, bool op32, int segment, uint8_t repeat) {
        auto& x = emu_->x86;
        if (x.R_ECX == 0) return 0;
        const uint32_t size = (op & 1) ? (op32 ? 4 : 2) : 1;
        const bool down = (x.R_EFLG & F_DF) != 0;
        // Source DS:ESI (or the override) and destination ES:EDI, by opcode.
        const bool source = op == 0x6E || op == 0x6F || (op >= 0xA4 && op <= 0xA7) || op == 0xAC || op == 0xAD;
        const bool destination = op == 0x6C || op == 0x6D || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF && op != 0xAC && op != 0xAD);
        uint64_t passes = x.R_ECX;
        int faulting = -1;
        auto within = [&](uint32_t offset, int seg) {
            const uint32_t limit = x.seg[seg].limit;
            uint64_t n = 0;
            if ((uint64_t)offset + size - 1 <= limit) n = down ? offset / size + 1 : (limit - (offset + size - 1)) / size + 1;
            if (n < passes) {
                passes = n;
                faulting = seg;
            }
        };
        if (source) within(x.R_ESI, segment >= 0 ? segment : SEG_DS);
        if (destination) within(x.R_EDI, SEG_ES);
        if (faulting < 0) return 0;
        if (passes == 0) {
            fault_ = faulting == SEG_SS ? 0x0C : 0x0D;
            return 1;
        }
        held_passes_ = x.R_ECX - (uint32_t)passes;
        held_fault_ = faulting == SEG_SS ? 0x0C : 0x0D;
        held_compare_ = (op >= 0xA6 && op <= 0xA7) || op >= 0xAE ? repeat : 0;
        held_cs_ = x.R_CS;
        held_ip_ = x.R_EIP;
        x.R_ECX = (uint32_t)passes;
        return 0;
    }

    // After the passes of a REP string instruction within the limits: ECX
    // gets the passes held back, and unless a compare ended the repeat the
    // instruction faults, at its own address.
    int finish_repeated_string() {
        auto& x = emu_->x86;
        bool ran_out = x.R_ECX == 0;
        x.R_ECX += held_passes_;
        held_passes_ = 0;
        bool zero = (x.R_EFLG & F_ZF) != 0;
        if (held_compare_ && ((held_compare_ == 0xF3 && !zero) || (held_compare_ == 0xF2 && zero))) return 0;
        if (!ran_out) return 0;
        x.R_EIP = held_ip_;
        x.saved_cs = held_cs_;
        x.saved_eip = held_ip_;
        fault_ = held_fault_;
        return 1;
    }

    // Whether DIV (or IDIV, `signed_divide`) of the accumulator by `divisor`
    // raises the divide error: a zero divisor, or a quotient too wide for its
    // register (the 386 takes the most negative quotient).
    bool divide_overflows(unsigned size, bool signed_divide, uint32_t divisor) const {
        const auto& x = emu_->x86;
        if (divisor == 0) return true;
        switch (size) {
        case 1:
            if (!signed_divide) return (uint32_t)x.R_AX / (uint8_t)divisor > 0xFF;
            else {
                int32_t q = (int32_t)(int16_t)x.R_AX / (int32_t)(int8_t)divisor;
                return q < -128 || q > 127;
            }
        case 2: {
            uint32_t dividend = (uint32_t)x.R_DX << 16 | x.R_AX;
            if (!signed_divide) return dividend / (uint16_t)divisor > 0xFFFF;
            int64_t q = (int64_t)(int32_t)dividend / (int64_t)(int16_t)divisor;
            return q < -32768 || q > 32767;
        }
        default: {
            if (!signed_divide) return x.R_EDX >= divisor;
            int64_t dividend = (int64_t)((uint64_t)x.R_EDX << 32 | x.R_EAX);
            int32_t d = (int32_t)divisor;
            if (d == -1) return dividend == INT64_MIN || -dividend < INT32_MIN || -dividend > INT32_MAX;
            int64_t q = dividend / d;
            return q < INT32_MIN || q > INT32_MAX;
        }
        }
    }

    // A processor exception as a 386 takes it in real mode: through the
    // program's vector, with FLAGS, CS and the IP of the faulting
    // instruction on the stack and IF and TF cleared.  The simulated PC's
    // own vectors are empty (its BIOS and DOS answer INT 10h, 16h, 20h and
    // 21h directly), so with no vector of the program's the run ends.
    void raise_exception(uint8_t n) {
        uint32_t vector = 0;
        for (unsigned i = 0; i < 4; ++i) vector |= (uint32_t)read_byte(n * 4u + i) << (8 * i);
        if (vector == 0)
            m_.fail("processor fault: exception " + hex(n, 2) + "h (" + fault_name(n) + ") at " + where());
        auto& x = emu_->x86;
        ++effects_;
        push((uint16_t)((x.R_FLG & 0x7FD5) | F_ALWAYS_ON));
        push(x.R_CS);
        push(x.R_IP);
        x.R_EFLG &= ~(u32)(F_IF | F_TF);
        x86emu_set_seg_register(emu_, x.R_CS_SEL, (uint16_t)(vector >> 16));
        x.R_EIP = vector & 0xFFFF;
        ++*tsc_;
    }

    // --- Loops answered in bulk (see namespace loops) ---------------------

    // The instruction at linear address `a` (IP `ip`), decoded once; null
    // for one outside the loops' instructions or not in plain RAM.  A
    // decoded instruction is checked against the code bytes (as two masked
    // words) and the IP it was decoded at, and found through a small table
    // of the addresses seen last before the table by address.  Entries
    // never move, so that a pass may hold on to them.
    struct LoopEntry {
        bool ok = false;
        uint16_t ip = 0;
        uint32_t version = 0;  // counts the decodes, so that a verdict on the loop sees a change of its code
        uint64_t lo = 0, hi = 0, lo_mask = 0, hi_mask = 0;
        loops::Op op{};
    };
    static uint64_t word_at(const uint8_t* p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // The instruction at `a`: the last one seen there when its bytes and
    // IP are the same (inline, the common case), else looked up or decoded.
    [[gnu::always_inline]] const loops::Op* loop_op(uint32_t a, uint16_t ip) {
        if (a < PLAIN_RAM_START || a + 16 > VIDEO_START) return nullptr;
        const auto& [slot_address, slot_entry] = loop_recent_[(a * 0x9E3779B1u) >> 22];
        if (slot_address == a) {
            const LoopEntry* e = slot_entry;
            const uint8_t* code = &ram_[a];
            if ((word_at(code) & e->lo_mask) == e->lo && (word_at(code + 8) & e->hi_mask) == e->hi && e->ip == ip)
                return e->ok ? &e->op : nullptr;
        }
        return loop_op_slow(a, ip);
    }
    [[gnu::noinline]] const loops::Op* loop_op_slow(uint32_t a, uint16_t ip) {
        const uint8_t* code = &ram_[a];
        const uint64_t lo = word_at(code), hi = word_at(code + 8);
        auto& [slot_address, slot_entry] = loop_recent_[(a * 0x9E3779B1u) >> 22];
        LoopEntry* e = slot_address == a ? slot_entry : nullptr;
        if (!e) {
            uint32_t& index = loop_op_index_[a];
            if (index == 0) {
                loop_entries_.emplace_back();
                index = (uint32_t)loop_entries_.size();
                e = &loop_entries_.back();
                e->lo_mask = e->hi_mask = ~uint64_t(0);
                e->lo = ~lo;  // matches nothing: decoded below
            } else {
                e = &loop_entries_[index - 1];
            }
            slot_address = a;
            slot_entry = e;
        }
        if ((lo & e->lo_mask) == e->lo && (hi & e->hi_mask) == e->hi && e->ip == ip) return e->ok ? &e->op : nullptr;
        loops::Op op{};
        bool ok = loops::decode(code, ip, R_DS_INDEX, op) && (uint32_t)ip + op.len <= 0x10000;
        if (!ok) {
            op = loops::Op{};
            op.bytes[0] = code[0];
            op.len = 1;
        }
        const unsigned n = op.len;
        ++e->version;
        e->ok = ok;
        e->ip = ip;
        e->op = op;
        e->lo_mask = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
        e->hi_mask = n <= 8 ? 0 : (uint64_t(1) << (8 * (n - 8))) - 1;
        e->lo = lo & e->lo_mask;
        e->hi = hi & e->hi_mask;
        return ok ? &e->op : nullptr;
    }

    // What one pass of a loop did.
    struct Pass {
        unsigned count = 0;                       // instructions
        const loops::Op* ops[loops::MAX_PASS];
        picos bus = 0;                            // time of its port and tick reads
        bool card = false, ticks = false;         // it read the card's status; port 61h or the tick
        // For each jump, the instructions of the pass that last wrote the
        // flags it reads (a bit per instruction).
        uint64_t sources[loops::MAX_PASS];
        // For each flag, the instruction of the pass that wrote it last (or -1).
        int8_t flag_writer[12];
    };
    // What the reads of a loop return while it is answered in bulk.
    struct Reads {
        bool card_asked = false;
        uint8_t card_status = 0;
        picos card_quiet = 0;
        // The bytes read from memory (plain RAM or the tick) and port 61h.
        bool latch_read = false;
        uint8_t latch = 0;
        bool memory_overflow = false;
        uint8_t memory_count = 0;
        uint32_t memory_address[16];
        uint8_t memory_value[16];
    };

    // Works out one pass of the loop from `s` (at its first instruction)
    // back to that instruction: false when it leaves the loop, takes an
    // instruction outside the loops' ones, reads what it may not or reads
    // a flag it has not written itself.
    bool loop_pass(loops::State& s, Pass& p, Reads& reads) {
        using namespace loops;
        const auto& x = emu_->x86;
        const uint16_t start = s.ip;
        p.count = 0;
        p.bus = 0;
        p.card = p.ticks = false;
        uint32_t written = 0;
        int8_t writer[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // by flag bit
        auto base_of = [&](unsigned seg) -> uint32_t {
            return s.sreg[seg] == x.seg[seg].sel ? x.seg[seg].base : (uint32_t)s.sreg[seg] << 4;
        };
        do {
            if (p.count == MAX_PASS) return false;
            const Op* op = loop_op((base_of(R_CS_INDEX) + s.ip) & ADDRESS_MASK, s.ip);
            if (!op) return false;
            if (op->kind >= OUT) return false;
            const unsigned i = p.count;
            p.ops[p.count++] = op;
            uint32_t value = 0;
            if (op->kind == IN) {
                uint16_t port = op->port_dx ? (uint16_t)s.r[2] : op->port;
                Card* card = m_.card();
                if (card && port == card->base()) {
                    if (!reads.card_asked) {
                        reads.card_asked = true;
                        reads.card_quiet = m_.card_quiet_until(reads.card_status);
                    }
                    value = reads.card_status;
                    p.card = true;
                } else if (port == 0x61) {
                    value = m_.system_control_latch();
                    reads.latch_read = true;
                    reads.latch = (uint8_t)value;
                    p.ticks = true;
                } else {
                    return false;
                }
                p.bus += m_.config().cpu.port;
            } else if (op->kind == MOV_RM) {
                uint32_t offset = op->disp;
                if (op->base >= 0) offset += op->addr32 ? s.r[op->base] : (uint16_t)s.r[op->base];
                if (op->index >= 0) offset += (op->addr32 ? s.r[op->index] : (uint16_t)s.r[op->index]) << op->scale;
                if (!op->addr32) offset = (uint16_t)offset;
                if ((uint64_t)offset + op->size - 1 > x.seg[op->seg].limit) return false;
                for (unsigned b = 0; b < op->size; ++b) {
                    uint32_t a = (base_of(op->seg) + offset + b) & ADDRESS_MASK;
                    uint8_t v;
                    if (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) {
                        v = m_.mem_peek(a);
                        p.ticks = true;
                        p.bus += m_.config().cpu.memory;
                    } else if (a < VIDEO_START) {
                        v = ram_[a];
                    } else {
                        return false;
                    }
                    if (reads.memory_count < 16) {
                        reads.memory_address[reads.memory_count] = a;
                        reads.memory_value[reads.memory_count++] = v;
                    } else {
                        reads.memory_overflow = true;
                    }
                    value |= (uint32_t)v << (8 * b);
                }
            }
            if (op->kind == JCC) {
                uint32_t need = cond_reads(op->cond);
                if (need & ~written) return false;
                p.sources[i] = 0;
                for (unsigned f = 0; f < 12; ++f) {
                    if ((need >> f) & 1) p.sources[i] |= (uint64_t)1 << writer[f];
                }
                s.ip = cond_holds(op->cond, s.flags) ? op->target : (uint16_t)(s.ip + op->len);
            } else if (op->kind == JMP) {
                s.ip = op->target;
            } else {
                Flags f;
                loops::execute(*op, s, value, f);
                written |= f.written;
                for (unsigned b = 0; b < 12; ++b) {
                    if ((f.written >> b) & 1) writer[b] = (int8_t)i;
                }
                s.ip = (uint16_t)(s.ip + op->len);
            }
        } while (s.ip != start);
        std::memcpy(p.flag_writer, writer, sizeof writer);
        return true;
    }

    loops::State loop_state() const {
        const auto& x = emu_->x86;
        loops::State s;
        for (unsigned i = 0; i < 8; ++i) s.r[i] = reg32(i);
        s.flags = x.R_EFLG;
        for (unsigned i = 0; i < 6; ++i) s.sreg[i] = x.seg[i].sel;
        s.ip = (uint16_t)x.R_EIP;
        return s;
    }

    // The verdict on a loop, kept by the address of its first instruction,
    // so that a wait whose loop was worked out before goes straight to
    // skipping.  It holds while everything the two passes depend on is as
    // it was: the code (each instruction's bytes and decode), the segment
    // registers, the bytes of the general registers the passes read before
    // writing them (the counter aside: only its step reads it, and only
    // whether it comes to zero matters), the card's status, port 61h and
    // the memory bytes they read.  Kept only for a loop whose two passes
    // take the same instructions.
    struct LoopVerdict {
        uint16_t sel[6];
        uint32_t base[6], limit[6];
        uint32_t key_mask[8], key_value[8];    // register bytes read before written
        uint32_t out_mask[8], out_value[8];    // register bytes the passes write, as the second leaves them
        uint32_t flags_mask = 0, flags_value = 0;
        uint16_t out_sreg[6];
        bool card = false;
        uint8_t card_status = 0;
        bool latch_read = false;
        uint8_t latch = 0;
        uint8_t memory_count = 0;
        uint32_t memory_address[16];
        uint8_t memory_value[16];
        unsigned count = 0;
        picos bus1 = 0, bus2 = 0;
        bool card1 = false, ticks1 = false, card2 = false, ticks2 = false;
        int8_t flag_writer[12];
        int counter = -1;
        const loops::Op* step = nullptr;
        unsigned step_index = 0;
        bool counted = false, zero_a = false, zero_b = false;
        uint32_t code_address[loops::MAX_PASS];
        uint16_t code_ip[loops::MAX_PASS];
        const LoopEntry* code_entry[loops::MAX_PASS];
        uint32_t code_version[loops::MAX_PASS];
    };
    static const LoopEntry* entry_of(const loops::Op* op) {
        return reinterpret_cast<const LoopEntry*>(reinterpret_cast<const char*>(op) - offsetof(LoopEntry, op));
    }
    // The register and byte mask of operand register `r` of `size` bytes.
    static std::pair<unsigned, uint32_t> reg_bytes(unsigned r, unsigned size) {
        if (size == 1) return r < 4 ? std::pair<unsigned, uint32_t>{r, 0xFFu} : std::pair<unsigned, uint32_t>{r - 4, 0xFF00u};
        return {r, size == 2 ? 0xFFFFu : 0xFFFFFFFFu};
    }
    static bool counter_zero(const loops::Op* step, uint32_t c0, unsigned steps) {
        const uint32_t c = step->kind == loops::DEC ? c0 - steps : c0 + steps;
        return (c & loops::mask_of(step->size)) == 0;
    }

    void keep_verdict(uint32_t at, const loops::State& s0, const Reads& reads, const loops::State& b,
                      const Pass& p1, const Pass& p2, int counter, const loops::Op* step, unsigned step_index, bool counted) {
        using namespace loops;
        if (p1.count != p2.count || reads.memory_overflow) return;
        for (unsigned i = 0; i < p1.count; ++i) {
            if (p1.ops[i] != p2.ops[i]) return;
        }
        LoopVerdict v{};
        const auto& x = emu_->x86;
        for (unsigned i = 0; i < 6; ++i) {
            v.sel[i] = x.seg[i].sel;
            v.base[i] = x.seg[i].base;
            v.limit[i] = x.seg[i].limit;
            v.out_sreg[i] = b.sreg[i];
        }
        uint32_t written[8] = {};
        auto read = [&](std::pair<unsigned, uint32_t> rm) { v.key_mask[rm.first] |= rm.second & ~written[rm.first]; };
        auto write = [&](std::pair<unsigned, uint32_t> rm) { written[rm.first] |= rm.second; };
        for (unsigned i = 0; i < p2.count; ++i) {
            const Op* op = p2.ops[i];
            v.code_entry[i] = entry_of(op);
            v.code_ip[i] = v.code_entry[i]->ip;
            v.code_version[i] = v.code_entry[i]->version;
            const bool alters = op->alu != CMP && op->alu != TEST;
            switch (op->kind) {
            case IN:
                if (op->port_dx) read({2, 0xFFFFu});
                write(reg_bytes(op->dst, op->size));
                break;
            case MOV_RM:
                if (op->base >= 0) read({(unsigned)op->base, op->addr32 ? 0xFFFFFFFFu : 0xFFFFu});
                if (op->index >= 0) read({(unsigned)op->index, op->addr32 ? 0xFFFFFFFFu : 0xFFFFu});
                write(reg_bytes(op->dst, op->size));
                break;
            case MOV_RR: read(reg_bytes(op->src, op->size)); write(reg_bytes(op->dst, op->size)); break;
            case MOV_RI: write(reg_bytes(op->dst, op->size)); break;
            case MOV_SR: read(reg_bytes(op->src, 2)); break;
            case ALU_RR:
                read(reg_bytes(op->src, op->size));
                read(reg_bytes(op->dst, op->size));
                if (alters) write(reg_bytes(op->dst, op->size));
                break;
            case ALU_RI:
                read(reg_bytes(op->dst, op->size));
                if (alters) write(reg_bytes(op->dst, op->size));
                break;
            case NOT:
            case INC:
            case DEC:
                read(reg_bytes(op->dst, op->size));
                write(reg_bytes(op->dst, op->size));
                break;
            case JCC:
            case JMP: break;
            default: return;
            }
        }
        // The code's linear addresses: CS does not change in a pass that qualifies.
        const uint32_t cs_base = x.seg[R_CS_INDEX].base;
        for (unsigned i = 0; i < p2.count; ++i) v.code_address[i] = (cs_base + v.code_ip[i]) & ADDRESS_MASK;
        if (b.sreg[R_CS_INDEX] != x.seg[R_CS_INDEX].sel) return;
        for (unsigned i = 0; i < 8; ++i) {
            if ((int)i == counter) {
                v.key_mask[i] = 0;
                written[i] = 0;
            }
            v.key_value[i] = s0.r[i] & v.key_mask[i];
            v.out_mask[i] = written[i];
            v.out_value[i] = b.r[i] & written[i];
        }
        for (unsigned f = 0; f < 12; ++f) {
            if (p2.flag_writer[f] >= 0) v.flags_mask |= 1u << f;
        }
        v.flags_value = b.flags & v.flags_mask;
        v.card = p1.card || p2.card;
        v.card_status = reads.card_status;
        v.latch_read = reads.latch_read;
        v.latch = reads.latch;
        v.memory_count = reads.memory_count;
        std::memcpy(v.memory_address, reads.memory_address, sizeof v.memory_address);
        std::memcpy(v.memory_value, reads.memory_value, sizeof v.memory_value);
        v.count = p1.count;
        v.bus1 = p1.bus;
        v.bus2 = p2.bus;
        v.card1 = p1.card, v.ticks1 = p1.ticks, v.card2 = p2.card, v.ticks2 = p2.ticks;
        std::memcpy(v.flag_writer, p2.flag_writer, sizeof v.flag_writer);
        v.counter = counter;
        v.step = step;
        v.step_index = step_index;
        v.counted = counted;
        if (step) {
            const uint32_t c0 = get(s0, step->dst, step->size);
            v.zero_a = counter_zero(step, c0, 1);
            v.zero_b = counter_zero(step, c0, 2);
        }
        loop_verdicts_[at] = v;
    }

    bool verdict_holds(uint32_t at, const loops::State& s0, Reads& reads, loops::State& a, loops::State& b, Pass& p1,
                       Pass& p2, int& counter, const loops::Op*& step, unsigned& step_index, bool& counted) {
        using namespace loops;
        auto it = loop_verdicts_.find(at);
        if (it == loop_verdicts_.end()) return false;
        const LoopVerdict& v = it->second;
        const auto& x = emu_->x86;
        for (unsigned i = 0; i < 6; ++i) {
            if (v.sel[i] != x.seg[i].sel || v.base[i] != x.seg[i].base || v.limit[i] != x.seg[i].limit) return false;
        }
        for (unsigned i = 0; i < 8; ++i) {
            if ((s0.r[i] & v.key_mask[i]) != v.key_value[i]) return false;
        }
        for (unsigned i = 0; i < v.count; ++i) {
            const LoopEntry* e = v.code_entry[i];
            const uint8_t* code = &ram_[v.code_address[i]];
            if (e->version != v.code_version[i] || !e->ok || e->ip != v.code_ip[i] ||
                (word_at(code) & e->lo_mask) != e->lo || (word_at(code + 8) & e->hi_mask) != e->hi)
                return false;
        }
        for (unsigned i = 0; i < v.memory_count; ++i) {
            const uint32_t ad = v.memory_address[i];
            const uint8_t byte = ad >= TICK_ADDRESS && ad < TICK_ADDRESS + 4 ? m_.mem_peek(ad) : ram_[ad];
            if (byte != v.memory_value[i]) return false;
        }
        if (v.latch_read && m_.system_control_latch() != v.latch) return false;
        if (v.step) {
            const uint32_t c0 = get(s0, v.step->dst, v.step->size);
            if (counter_zero(v.step, c0, 1) != v.zero_a || counter_zero(v.step, c0, 2) != v.zero_b) return false;
        }
        if (v.card) {
            if (!reads.card_asked) {
                reads.card_asked = true;
                reads.card_quiet = m_.card_quiet_until(reads.card_status);
            }
            if (reads.card_status != v.card_status) return false;
        }
        // It holds: the two passes as they went before.
        b = s0;
        for (unsigned i = 0; i < 8; ++i) b.r[i] = (s0.r[i] & ~v.out_mask[i]) | v.out_value[i];
        b.flags = (s0.flags & ~v.flags_mask) | v.flags_value;
        for (unsigned i = 0; i < 6; ++i) b.sreg[i] = v.out_sreg[i];
        a = s0;
        if (v.step) {
            const uint32_t c0 = get(s0, v.step->dst, v.step->size);
            const uint32_t d = v.step->kind == DEC ? (uint32_t)-1 : 1u;
            put(a, v.step->dst, v.step->size, (c0 + d) & mask_of(v.step->size));
            put(b, v.step->dst, v.step->size, (c0 + 2 * d) & mask_of(v.step->size));
        }
        p1.count = p2.count = v.count;
        p1.bus = v.bus1;
        p2.bus = v.bus2;
        p1.card = v.card1, p1.ticks = v.ticks1, p2.card = v.card2, p2.ticks = v.ticks2;
        std::memcpy(p2.flag_writer, v.flag_writer, sizeof v.flag_writer);
        counter = v.counter;
        step = v.step;
        step_index = v.step_index;
        counted = v.counted;
        return true;
    }

    // Before an IN or a DEC: when it starts a loop that can be answered in
    // bulk, the passes that cannot see a change are carried out at once.
    // The processor stays at this instruction, with the registers, flags,
    // instruction count and clock the passes would leave; the pass that
    // sees a change, or whose counter ends the loop, runs for real.
    // Nothing is synced here (the passes charge their time as the
    // processor's own instructions would, at the next bus access or the end
    // of the slice), and no pass goes past the end of the slice.
    enum class Skip { REFUSED, NONE, DONE };
    Skip skip_passes() {
        using namespace loops;
        auto& x = emu_->x86;
        if (x.R_CR0 & 1) return Skip::REFUSED;  // real mode only
        const uint32_t at = (x.R_CS_BASE + x.R_EIP) & ADDRESS_MASK;
        uint8_t& cold = loop_cold_[at];
        if (cold >= 16) return Skip::REFUSED;
        // Cheap looks first.  A DEC starts a loop only as the busy-wait
        // does: DEC reg; JNZ back to it (the polls are taken at their IN).
        // At an IN of the card's status port, a loop can save nothing
        // unless at least two more passes' reads cannot see a change.
        const uint8_t* code = &ram_[at];
        if (at < PLAIN_RAM_START || at + 16 > VIDEO_START) return Skip::REFUSED;
        Reads reads;
        const picos now = m_.now() + (*tsc_ - synced_) * instruction_;
        {
            unsigned n = code[0] == 0x66 ? 1 : 0;
            if (code[n] >= 0x48 && code[n] < 0x50) {
                if (code[n + 1] != 0x75 || (int8_t)code[n + 2] != -(int)(n + 3)) return Skip::REFUSED;
            } else if (code[n] == 0xEC || code[n] == 0xE4) {
                Card* card = m_.card();
                uint16_t port = code[n] == 0xEC ? x.R_DX : code[n + 1];
                if (card && port == card->base()) {
                    reads.card_asked = true;
                    reads.card_quiet = m_.card_quiet_until(reads.card_status);
                    if (reads.card_quiet <= now + 2 * (m_.config().cpu.port + 2 * instruction_)) return Skip::NONE;
                }
            }
        }
        auto refuse = [&] {
            if (cold < 255) ++cold;
            return Skip::REFUSED;
        };
        State s0 = loop_state();
        State a = s0, b;
        Pass p1, p2;
        int counter = -1;
        uint64_t passes = ~uint64_t(0);  // the most the counter allows
        const Op* step = nullptr;
        unsigned step_index = 0;
        bool counted = false;
        auto counter_passes = [&] {
            if (!counted) return;
            const uint64_t range = (uint64_t)mask_of(step->size) + 1;
            const uint32_t c_a = get(a, step->dst, step->size);
            if (step->kind == DEC) passes = c_a == 0 ? range : c_a;
            else passes = c_a == 0 ? range : range - c_a;
        };
        if (verdict_holds(at, s0, reads, a, b, p1, p2, counter, step, step_index, counted)) {
            if (reads.card_asked && reads.card_quiet == 0) return Skip::NONE;
            counter_passes();
        } else {
            if (!loop_pass(a, p1, reads)) return refuse();
            b = a;
            if (!loop_pass(b, p2, reads)) return refuse();
            if (reads.card_asked && reads.card_quiet == 0) return Skip::NONE;  // the next read has an effect: not a loop's fault
            for (unsigned i = 0; i < 6; ++i) {
                if (a.sreg[i] != b.sreg[i]) return refuse();
            }
            // The counter: the one register the second pass changed.
            for (unsigned i = 0; i < 8; ++i) {
                if (a.r[i] == b.r[i]) continue;
                if (counter >= 0) return refuse();
                counter = (int)i;
            }
            if (counter >= 0) {
                unsigned found = 0;
                for (unsigned i = 0; i < p2.count; ++i) {
                    const Op* op = p2.ops[i];
                    if (!(((op->reads | op->writes) >> counter) & 1)) continue;
                    // Nothing but the step itself may touch the counter.
                    if ((op->kind != INC && op->kind != DEC) || gpr(op->dst, op->size) != (unsigned)counter ||
                        (op->size == 1 && op->dst >= 4))
                        return refuse();
                    ++found;
                    step = op;
                    step_index = i;
                }
                if (found != 1) return refuse();
                // A jump that reads the step's flags must be a JE or JNE (its
                // zero flag), and the loop must go on while the counter is not
                // zero: it ends the passes when the counter comes to zero.
                for (unsigned j = 0; j < p2.count; ++j) {
                    if (p2.ops[j]->kind != JCC || !((p2.sources[j] >> step_index) & 1)) continue;
                    if ((p2.ops[j]->cond >> 1) != 2) return refuse();
                    counted = true;
                }
                if (counted && get(b, step->dst, step->size) == 0) return refuse();
            }
            counter_passes();
            keep_verdict(at, s0, reads, b, p1, p2, counter, step, step_index, counted);
        }
        // The clock: every read of the passes answered in bulk must come
        // before the port or the tick can change.
        const picos instruction = instruction_;
        const picos p1_time = p1.count * instruction + p1.bus, p2_time = p2.count * instruction + p2.bus;
        if (p2_time == 0) return Skip::REFUSED;
        picos quiet = ~picos(0);
        if (p1.card || p2.card) quiet = std::min(quiet, reads.card_quiet);
        if (p1.ticks || p2.ticks) quiet = std::min(quiet, m_.tick_quiet_until());
        if (quiet != ~picos(0)) {
            if (quiet <= now + p1_time) return Skip::NONE;
            passes = std::min<uint64_t>(passes, 1 + (quiet - 1 - now - p1_time) / p2_time);
        }
        // The slice: the passes end before its last instruction.
        if (emu_->max_instr <= *tsc_ + 1 + p1.count) return Skip::REFUSED;
        passes = std::min<uint64_t>(passes, 1 + (emu_->max_instr - 1 - *tsc_ - p1.count) / p2.count);
        if (passes < 2) return Skip::NONE;
        // The state after the last of them: the pass from the fixed
        // registers with the counter where that pass finds it.
        State end = b;
        if (step) {
            // The last pass from the fixed registers, with the counter where
            // that pass finds it: the same as the second but for the counter
            // and the flags its step wrote last (no other instruction reads
            // the counter, and only the jumps read flags).
            const unsigned size = step->size;
            const uint32_t c = get(a, step->dst, size) + (step->kind == DEC ? -(uint32_t)(passes - 2) : (uint32_t)(passes - 2));
            const uint32_t res = (step->kind == DEC ? c - 1 : c + 1) & mask_of(size);
            const Flags f = step->kind == DEC ? sub_flags(c & mask_of(size), 1, res, size, false)
                                              : add_flags(c & mask_of(size), 1, res, size, false);
            put(end, step->dst, size, res);
            uint32_t last = 0;
            for (unsigned bit = 0; bit < 12; ++bit) {
                if (p2.flag_writer[bit] == (int8_t)step_index) last |= 1u << bit;
            }
            end.flags = (end.flags & ~last) | (f.value & last);
        }
        cold = 0;
        for (unsigned i = 0; i < 8; ++i) set_reg32(i, end.r[i]);
        x.R_EFLG = (x.R_EFLG & ~ARITHMETIC_FLAGS) | (end.flags & ARITHMETIC_FLAGS);
        for (unsigned i = 0; i < 6; ++i) {
            if (end.sreg[i] != x.seg[i].sel) x86emu_set_seg_register(emu_, x.seg + i, end.sreg[i]);
        }
        uint64_t instructions = p1.count + (passes - 1) * p2.count;
        *tsc_ += instructions;
        instructions_fast_forwarded += instructions;
        picos bus = p1.bus + (passes - 1) * p2.bus;
        if (bus) {
            m_.skip_time(bus);
            ++effects_;
        }
        return Skip::DONE;
    }

    // The memory of the way between two waits, for loops::step: each byte
    // as the emulator's access would reach it (read_byte and write_byte:
    // plain RAM here, the tick, video memory and the ROM through the
    // machine, synced to the instruction's time), in the processor's order.
    template <class BaseOf>
    struct WayMemory {
        DosPc& pc;
        const BaseOf& base_of;
        bool locate(const loops::Op& op, const loops::State& s, uint32_t& a) const {
            const uint32_t offset = loops::offset_of(op, s);
            const unsigned size = op.kind == loops::MOVX ? op.src_size : op.size;
            if ((uint64_t)offset + size - 1 > pc.emu_->x86.seg[op.seg].limit) return false;
            a = base_of(op.seg) + offset;
            return true;
        }
        bool locate_stack(const loops::State&, uint16_t offset, unsigned size, uint32_t& a) const {
            if ((uint64_t)offset + size - 1 > pc.emu_->x86.seg[R_SS_INDEX].limit) return false;
            a = base_of(R_SS_INDEX) + offset;
            return true;
        }
        // Plain RAM (above the tick, below video memory) straight from the
        // program's memory, as read_byte and write_byte would reach it.
        static bool plain(uint32_t a, unsigned size) { return a >= PLAIN_RAM_START && a + size <= VIDEO_START; }
        uint32_t load(uint32_t a, unsigned size) const {
            uint32_t v = 0;
            if (plain(a, size)) {
                std::memcpy(&v, &pc.ram_[a], size);
                return v;
            }
            for (unsigned b = 0; b < size; ++b) v |= (uint32_t)pc.read_byte((a + b) & ADDRESS_MASK) << (8 * b);
            return v;
        }
        void store(uint32_t a, unsigned size, uint32_t v) const {
            if (plain(a, size)) {
                uint8_t* m = &pc.ram_[a];
                for (unsigned b = 0; b < size; ++b) {
                    const uint8_t byte = (uint8_t)(v >> (8 * b));
                    if (m[b] != byte) {
                        m[b] = byte;
                        ++pc.effects_;
                    }
                }
                return;
            }
            for (unsigned b = 0; b < size; ++b) pc.write_byte((a + b) & ADDRESS_MASK, (uint8_t)(v >> (8 * b)));
        }
    };

    // Instructions one way carries out at most before it hands back.
    static constexpr unsigned WAY_MAX = 4096;

    // One pass of the loop at CS:IP carried out here, instruction by
    // instruction, as the emulator would: every read of a port or of the
    // machine's memory is made at its instruction's time, after the
    // instructions before it are charged.  Past the loop's exit it goes on
    // along the way to the next wait (the drawing of a sample, the delay
    // routine), never skipping an instruction.  It stops back at its first
    // instruction (true), or at an instruction outside the ones it knows,
    // at another loop's start, after WAY_MAX instructions or before the
    // slice's last instruction (false), with the registers and flags the
    // instructions so far leave.
    bool pass_for_real() {
        using namespace loops;
        auto& x = emu_->x86;
        State s = loop_state();
        const uint16_t start = s.ip;
        auto base_of = [&](unsigned seg) -> uint32_t {
            return s.sreg[seg] == x.seg[seg].sel ? x.seg[seg].base : (uint32_t)s.sreg[seg] << 4;
        };
        // The code segment stays: the way holds no far jump and no load of CS.
        const uint32_t cs_base = base_of(R_CS_INDEX);
        unsigned count = 0;
        bool back = false;
        while (count < WAY_MAX && *tsc_ + 1 < emu_->max_instr) {
            const uint32_t at = (cs_base + s.ip) & ADDRESS_MASK;
            const Op* op = loop_op(at, s.ip);
            if (!op) break;
            // Another loop's start (an IN, or the busy-wait's DEC; JNZ back)
            // is left to the code check, which tries to skip its passes.
            if (count > 0 && (op->kind == IN || (op->kind == DEC && ram_[at + op->len] == 0x75 &&
                                                 (int8_t)ram_[at + op->len + 1] == -(int)(op->len + 2))))
                break;
            // Where a bus access that ends the run (its time limit) finds the processor.
            x.saved_eip = s.ip;
            uint32_t value = 0;
            bool moved = false;  // carried out, IP moved on
            if (op->kind == IN) {
                sync();
                ++effects_;
                value = m_.port_read(op->port_dx ? (uint16_t)s.r[2] : op->port);
            } else if (op->kind == CALL || op->kind == RET) {
                // The return address, four bytes on a 16-bit stack that does
                // not wrap, in plain RAM.
                const uint16_t sp = (uint16_t)s.r[4];
                if (op->kind == CALL ? sp < 4 : sp > 0xFFFC) break;
                const uint16_t at_sp = op->kind == CALL ? (uint16_t)(sp - 4) : sp;
                const uint32_t a0 = base_of(R_SS_INDEX) + at_sp;
                bool plain = true;
                for (unsigned b = 0; b < 4; ++b) {
                    uint32_t a = (a0 + b) & ADDRESS_MASK;
                    if (a >= VIDEO_START || (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4)) plain = false;
                }
                if (!plain) break;
                if (op->kind == CALL) {
                    const uint32_t back_to = (uint32_t)s.ip + op->len;
                    for (unsigned b = 0; b < 4; ++b) {
                        uint8_t& m = ram_[(a0 + b) & ADDRESS_MASK];
                        if (m != (uint8_t)(back_to >> (8 * b))) {
                            m = (uint8_t)(back_to >> (8 * b));
                            ++effects_;
                        }
                    }
                    s.ip = op->target;
                } else {
                    uint32_t to = 0;
                    for (unsigned b = 0; b < 4; ++b) to |= (uint32_t)ram_[(a0 + b) & ADDRESS_MASK] << (8 * b);
                    if (to > 0xFFFF) break;
                    s.ip = (uint16_t)to;
                }
                s.r[4] = (s.r[4] & 0xFFFF0000u) | (uint16_t)(op->kind == CALL ? sp - 4 : sp + 4);
                moved = true;
            } else if (op->kind == OUT) {
                sync();
                ++effects_;
                m_.port_write((uint16_t)s.r[2], (uint8_t)s.r[0]);
            } else if (op->kind == MOV_RM || op->kind == MOV_MR || op->kind == INC_M || op->kind == DEC_M ||
                       op->kind >= ALU_RM) {
                // Memory as the emulator's accesses reach it: plain RAM
                // here, the tick, video memory and the ROM through the
                // machine at the instruction's time, byte by byte.
                WayMemory<decltype(base_of)> memory{*this, base_of};
                if (!loops::step(*op, s, memory)) break;
                s.ip = (uint16_t)(s.ip + op->len);
                moved = true;
            }
            if (moved) {
            } else if (op->kind == JCC) {
                s.ip = cond_holds(op->cond, s.flags) ? op->target : (uint16_t)(s.ip + op->len);
            } else if (op->kind == JMP) {
                s.ip = op->target;
            } else {
                Flags f;
                loops::execute(*op, s, value, f);
                s.ip = (uint16_t)(s.ip + op->len);
            }
            ++*tsc_;
            ++count;
            if (s.ip == start) {
                back = true;
                break;
            }
        }
        if (count == 0) return false;
        for (unsigned i = 0; i < 8; ++i) set_reg32(i, s.r[i]);
        x.R_EFLG = (x.R_EFLG & ~ARITHMETIC_FLAGS) | (s.flags & ARITHMETIC_FLAGS);
        for (unsigned i = 0; i < 6; ++i) {
            if (s.sreg[i] != x.seg[i].sel) x86emu_set_seg_register(emu_, x.seg + i, s.sreg[i]);
        }
        x.R_EIP = s.ip;
        x.saved_cs = x.R_CS;
        x.saved_eip = x.R_EIP;
        return back;
    }

    // Before an IN or a DEC that may start a loop: the passes that cannot
    // see a change are skipped, and the pass that can is carried out here
    // for real, then the same again, so that one call covers a whole wait
    // (a status bit that changes and changes back, a read that has an
    // effect of its own) as long as the loop goes on.  True when the
    // processor is left at another instruction than the one at hand (the
    // loop's exit, or one it does not carry out).
    [[gnu::noinline]] bool fast_forward() {
        auto& x = emu_->x86;
        const uint32_t ip = x.R_EIP;
        const uint16_t cs = x.R_CS;
        for (unsigned idle = 0; idle < 4;) {
            Skip r = skip_passes();
            if (r == Skip::REFUSED) break;
            idle = r == Skip::DONE ? 0 : idle + 1;
            if (!pass_for_real()) break;
        }
        return x.R_EIP != ip || x.R_CS != cs;
    }

    // At a jump: the way from it carried out here, as far as it goes (to
    // the next wait, or an instruction the runner leaves to the emulator),
    // and again while it comes back to the jump (a loop of the drawing or
    // of the picture's encoding).  True when the processor is left at
    // another instruction.
    [[gnu::noinline]] bool way() {
        auto& x = emu_->x86;
        if (x.R_CR0 & 1) return false;  // real mode only
        const uint32_t ip = x.R_EIP;
        const uint16_t cs = x.R_CS;
        while (pass_for_real()) {
        }
        return x.R_EIP != ip || x.R_CS != cs;
    }

    void set_reg32(unsigned i, uint32_t v) {
        auto& x = emu_->x86;
        switch (i & 7) {
        case 0: x.R_EAX = v; break;
        case 1: x.R_ECX = v; break;
        case 2: x.R_EDX = v; break;
        case 3: x.R_EBX = v; break;
        case 4: x.R_ESP = v; break;
        case 5: x.R_EBP = v; break;
        case 6: x.R_ESI = v; break;
        default: x.R_EDI = v; break;
        }
    }

    // The endless-loop watch.  From the end of a slice in which the program
    // changed no memory and touched no port, service, tick or video memory,
    // the registers are compared with those at its end before each
    // instruction: when they come back with still no effect, the program
    // is in a loop that repeats exactly, forever (nothing outside it can
    // reach it: the simulated PC delivers no interrupt to the program), and
    // only the time limit ends it.
    using CpuState = std::array<uint8_t, sizeof(x86emu_regs_t::gen) + sizeof(x86emu_regs_t::spc) + sizeof(x86emu_regs_t::seg) +
                                             sizeof(x86emu_regs_t::crx) + sizeof(x86emu_regs_t::drx) + sizeof(x86emu_regs_t::sse)>;
    CpuState cpu_state() const {
        const auto& x = emu_->x86;
        CpuState s;
        size_t at = 0;
        auto put = [&](const void* p, size_t n) {
            std::memcpy(s.data() + at, p, n);
            at += n;
        };
        put(&x.gen, sizeof x.gen);
        put(&x.spc, sizeof x.spc);
        put(&x.seg, sizeof x.seg);
        put(&x.crx, sizeof x.crx);
        put(&x.drx, sizeof x.drx);
        put(&x.sse, sizeof x.sse);
        return s;
    }

    void start_watch() {
        watching_ = true;
        watch_effects_ = effects_;
        watch_tsc_ = *tsc_;
        watch_eip_ = emu_->x86.R_EIP;
        watch_state_ = cpu_state();
    }

    int watch() {
        const auto& x = emu_->x86;
        if (effects_ != watch_effects_) {
            watching_ = false;
            return 0;
        }
        if (x.R_EIP != watch_eip_ || *tsc_ == watch_tsc_ || cpu_state() != watch_state_) return 0;
        endless_ = true;
        return 1;
    }

    // Moves the clock to where the endless loop would meet the time limit:
    // the end of the first slice past it, where the run loop would charge
    // the instructions and the machine end the run.
    [[noreturn]] void run_to_the_time_limit() {
        picos limit = m_.config().time_limit;
        picos now = m_.now();
        uint64_t n = emu_->max_instr > *tsc_ ? emu_->max_instr - *tsc_ : 0;
        picos slice = SLICE * instruction_;
        if (instruction_ > 0 && now + n * instruction_ <= limit) n += ((limit - now - n * instruction_) / slice + 1) * SLICE;
        instructions_skipped += n;
        *tsc_ += n;
        instructions_executed = *tsc_;
        sync();
        m_.fail("the run went past its virtual-time limit");  // only when the profile charges nothing for an instruction
    }

    // INT n: the BIOS video and keyboard services and DOS; anything else,
    // and every processor exception, ends the run.
    static int intr(x86emu_t* emu, u8 num, unsigned type) {
        DosPc* pc = static_cast<DosPc*>(emu->_private);
        ++pc->effects_;
        // The emulator raises some exceptions (the divide error) as if by
        // INT n: an INT instruction is there only for a software interrupt.
        uint32_t at = ((uint32_t)emu->x86.saved_cs * 16 + emu->x86.saved_eip) & ADDRESS_MASK;
        bool instruction = pc->peek(at) == 0xCD && pc->peek(at + 1) == num;
        if ((type & 0xFF) != INTR_TYPE_SOFT || (num < 0x10 && !instruction)) {
            pc->m_.fail("processor fault: exception " + hex(num, 2) + "h (" + fault_name(num) + ") at " + pc->where());
        }
        pc->sync();
        if (num == 0x1B || num == 0x23 || num == 0x24) {
            // The program raises one itself: through its vector, as the processor does.
            pc->call_vector(num, (uint16_t)emu->x86.R_IP);
            return 1;
        }
        if (num >= INT_BREAK_NOTED && num <= INT_CRITICAL_DONE && emu->x86.saved_cs == DOS_SEGMENT) {
            pc->dos_stub(num);
            return 1;
        }
        switch (num) {
        case 0x10: pc->video_bios(); break;
        case 0x16:
            if (pc->keyboard_interrupts()) break;
            pc->keyboard_bios();
            break;
        case 0x20:
            pc->exit_code_ = 0;
            x86emu_stop(emu);
            break;
        case 0x21:
            if (pc->dos_interrupts()) break;
            pc->dos();
            break;
        default:
            pc->m_.fail("unhandled interrupt INT " + hex(num, 2) + "h at " + pc->where());
        }
        return 1;
    }

    void set_carry(bool failed) {
        if (failed) emu_->x86.R_EFLG |= F_CF;
        else emu_->x86.R_EFLG &= ~(u32)F_CF;
    }

    // A result of the machine's DOS: 0, or the negated error code, which
    // DOS returns in AX with the carry set.
    void set_result(int16_t result) {
        set_carry(result < 0);
        if (result < 0) emu_->x86.R_AX = (uint16_t)-result;
    }

    // INT 10h.  The palette and DAC block calls get a copy of the guest's
    // block at ES:DX, as many bytes as the call implies, and the calls that
    // fill it give their bytes back to guest memory.
    void video_bios() {
        auto& x = emu_->x86;
        Int10Regs r;
        r.ax = x.R_AX;
        r.bx = x.R_BX;
        r.cx = x.R_CX;
        r.dx = x.R_DX;
        uint16_t es = x.R_ES, dx = x.R_DX;
        uint32_t count = int10_buffer_bytes(r.ax, r.cx);
        std::vector<uint8_t>& block = guest_bytes(es, dx, count);
        r.buffer = count ? block.data() : nullptr;
        m_.int10(r);
        if (count && int10_fills_buffer(x.R_AX)) put_guest_bytes(es, dx, block.data(), count);
        x.R_AX = r.ax;
        x.R_BX = r.bx;
        x.R_CX = r.cx;
        x.R_DX = r.dx;
    }

    void keyboard_bios() {
        auto& x = emu_->x86;
        switch (x.R_AH) {
        case 0x00: {  // wait for a key: AL the character, AH the scan code
            uint8_t code = m_.key_read();
            uint8_t scan = code == 0 ? m_.key_read() : 0;  // an extended key: its scan code follows
            x.R_AX = (uint16_t)(scan << 8 | code);
            break;
        }
        case 0x01:  // key waiting: ZF clear when there is one, AX the key (not taken)
            if (m_.key_ready()) {
                x.R_EFLG &= ~(u32)F_ZF;
                int code = m_.key_peek(0);
                int scan = code == 0 ? m_.key_peek(1) : 0;
                x.R_AX = (uint16_t)((scan < 0 ? 0 : scan) << 8 | (code < 0 ? 0 : code));
            } else {
                x.R_EFLG |= F_ZF;
            }
            break;
        default:
            m_.fail("unhandled keyboard call INT 16h AH=" + hex(x.R_AH, 2) + "h at " + where());
        }
    }

    void dos() {
        auto& x = emu_->x86;
        switch (x.R_AH) {
        case 0x02: {  // one character to standard output
            char c = (char)x.R_DL;
            m_.console_write(&c, 1);
            break;
        }
        case 0x09: {  // a string ended by '$'
            // The scan runs through the string's segment at most once: past
            // that its offset would come back to where it began, and a DOS
            // would print the same 64 KB for ever.
            std::string& text = service_text_;
            text.clear();
            for (uint32_t i = 0; i < 0x10000; ++i) {
                char c = (char)guest_byte(x.R_DS, (uint16_t)(x.R_DX + i));
                if (c == '$') break;
                text += c;
            }
            m_.console_write(text.data(), text.size());
            break;
        }
        case 0x25:  // set the vector AL to DS:DX
            set_vector(x.R_AL, x.R_DS, x.R_DX);
            break;
        case 0x35: {  // the vector AL in ES:BX
            uint32_t v = vector(x.R_AL);
            x.R_BX = (uint16_t)v;
            x86emu_set_seg_register(emu_, x.R_ES_SEL, (uint16_t)(v >> 16));
            break;
        }
        case 0x3C:    // create or truncate a file
        case 0x5B: {  // create a new file: fails when the name exists
            const char* name = asciiz(x.R_DS, x.R_DX);
            int16_t handle = x.R_AH == 0x3C ? m_.file_create(name) : m_.file_create_new(name);
            set_carry(handle < 0);
            x.R_AX = handle < 0 ? (uint16_t)-handle : (uint16_t)handle;
            break;
        }
        case 0x3E:  // close
            set_result(m_.file_close((int16_t)x.R_BX));
            break;
        case 0x3D: {  // open an existing file: AL's low bits the access
            int16_t handle = m_.file_open(asciiz(x.R_DS, x.R_DX), x.R_AL);
            set_carry(handle < 0);
            x.R_AX = handle < 0 ? (uint16_t)-handle : (uint16_t)handle;
            break;
        }
        case 0x42: {  // move the file pointer of BX by CX:DX from AL's origin
            int64_t position = m_.file_seek((int16_t)x.R_BX, x.R_AL, (int32_t)((uint32_t)x.R_CX << 16 | x.R_DX));
            set_carry(position < 0);
            if (position < 0) {
                x.R_AX = (uint16_t)-position;
            } else {
                x.R_AX = (uint16_t)position;
                x.R_DX = (uint16_t)(position >> 16);
            }
            break;
        }
        case 0x36: {  // free space of drive DL (0 the current one, 3 C:)
            if (x.R_DL != 0 && x.R_DL != 3) {
                x.R_AX = 0xFFFF;
                break;
            }
            // A FAT16 drive of 65,535 clusters of 64 sectors of 512 bytes.
            x.R_AX = 64;
            x.R_BX = (uint16_t)std::min<int64_t>(m_.disk_free() / (64 * 512), 0xFFFF);
            x.R_CX = 512;
            x.R_DX = 0xFFFF;
            break;
        }
        case 0x40: {  // write CX bytes from DS:DX
            // DOS's own handles: 0 to 2 are the console, 3 AUX and 4 PRN,
            // where nothing is attached.  Only the bytes the write takes are
            // copied out of the program's memory: a program writing 64 KB
            // at a time to NUL, AUX or a full drive would otherwise cost the
            // host a copy of them at every call.
            int32_t written = x.R_CX;
            if (x.R_BX <= 2) {
                const std::vector<uint8_t>& bytes = guest_bytes(x.R_DS, x.R_DX, x.R_CX);
                m_.console_write((const char*)bytes.data(), bytes.size());
            } else if (x.R_BX > 4) {
                const std::vector<uint8_t>& bytes = guest_bytes(x.R_DS, x.R_DX, m_.write_takes((int16_t)x.R_BX, x.R_CX));
                written = m_.write_handle((int16_t)x.R_BX, bytes.data(), x.R_CX);
            } else {
                m_.advance(m_.config().cpu.bios_call);  // the call's own time, as every other write's
            }
            set_carry(written < 0);
            x.R_AX = written < 0 ? (uint16_t)-written : (uint16_t)written;
            break;
        }
        case 0x41:  // delete
            set_result(m_.file_delete(asciiz(x.R_DS, x.R_DX)));
            break;
        case 0x43: {  // AL=0: the attributes in CX
            if (x.R_AL != 0) m_.fail("unhandled DOS call INT 21h AX=" + hex(x.R_AX, 4) + "h at " + where());
            int16_t attributes = m_.file_attributes(asciiz(x.R_DS, x.R_DX));
            set_result(attributes < 0 ? attributes : 0);
            if (attributes >= 0) x.R_CX = (uint16_t)attributes;
            break;
        }
        case 0x56:  // rename DS:DX to ES:DI
            set_result(m_.file_rename(asciiz(x.R_DS, x.R_DX, 0), asciiz(x.R_ES, x.R_DI, 1)));
            break;
        case 0x4C:  // exit with AL
            exit_code_ = x.R_AL;
            x86emu_stop(emu_);
            break;
        default:
            m_.fail("unhandled DOS call INT 21h AH=" + hex(x.R_AH, 2) + "h at " + where());
        }
    }

    // --- DOS's interrupts: Ctrl-Break, Ctrl-C and critical errors --------
    //
    // The vectors live in guest RAM at 0000:0000h, so a program sets them
    // with INT 21h AH=25h (or by writing the table) and the processor's INT
    // reaches them.  Ctrl-Break is the BIOS's: when the next key of the
    // script is the word 0000h (the bytes 00h 00h, what the BIOS stores for
    // Ctrl-Break) and interrupts are enabled, INT 1Bh is raised just before
    // the next INT 16h or INT 21h instruction, which runs again once the
    // handler returns.  DOS's own INT 1Bh handler notes the break for the
    // next console call.  Ctrl-C is DOS's: a console call (AH=01h-0Ch, or
    // 40h on handle 1 or 2) that finds the key 03h next, or a noted break,
    // takes the key, echoes "^C" and raises INT 23h; an IRET or a RETF with
    // the carry clear goes on with the call, a RETF with the carry set ends
    // the program, and so does DOS's default handler.  A faulty drive
    // raises INT 24h from the call that reaches it, with DOS's stack frame
    // and registers; the handler answers Fail (the call returns error 53h),
    // Retry (the call runs again) or Abort (the program ends at once);
    // Ignore is not offered and counts as Fail.  DOS's default answer,
    // after its message, is Abort.  A program ended by DOS this way exits
    // with code 0, no cleanup of its own having run.

    uint32_t vector(uint8_t n) const {
        const uint8_t* v = &ram_[n * 4u];
        return (uint32_t)(v[0] | v[1] << 8) | (uint32_t)(v[2] | v[3] << 8) << 16;  // offset, segment << 16
    }
    void set_vector(uint8_t n, uint16_t segment, uint16_t offset) {
        uint8_t* v = &ram_[n * 4u];
        v[0] = (uint8_t)offset;
        v[1] = (uint8_t)(offset >> 8);
        v[2] = (uint8_t)segment;
        v[3] = (uint8_t)(segment >> 8);
    }
    void push16(uint16_t value) {
        auto& x = emu_->x86;
        x.R_SP = (uint16_t)(x.R_SP - 2);
        uint32_t a = x.R_SS_BASE + x.R_SP;
        ram_[a & ADDRESS_MASK] = (uint8_t)value;
        ram_[(a + 1) & ADDRESS_MASK] = (uint8_t)(value >> 8);
    }
    void jump(uint16_t segment, uint16_t offset) {
        x86emu_set_seg_register(emu_, emu_->x86.R_CS_SEL, segment);
        emu_->x86.R_EIP = offset;
    }
    // An interrupt through the vector table, returning to `return_ip` in
    // the current code segment: the processor's INT.
    void call_vector(uint8_t n, uint16_t return_ip) {
        auto& x = emu_->x86;
        push16((uint16_t)x.R_FLG);
        push16(x.R_CS);
        push16(return_ip);
        x.R_EFLG &= ~(u32)(F_IF | F_TF);
        uint32_t v = vector(n);
        jump((uint16_t)(v >> 16), (uint16_t)v);
    }
    void terminate_by_dos() {
        exit_code_ = 0;
        x86emu_stop(emu_);
    }
    uint16_t instruction_ip() const { return (uint16_t)emu_->x86.saved_eip; }

    // A Ctrl-Break waiting at the head of the keys, not yet raised.
    bool ctrl_break_ahead() {
        if (!(emu_->x86.R_EFLG & F_IF) || m_.key_peek(0) != 0 || m_.key_peek(1) != 0) return false;
        if (break_raised_for_ == m_.keys_taken() + 1) return false;
        break_raised_for_ = m_.keys_taken() + 1;
        return true;
    }

    // Before INT 16h: true when an interrupt was raised instead.
    bool keyboard_interrupts() {
        if (!ctrl_break_ahead()) return false;
        call_vector(0x1B, instruction_ip());
        return true;
    }

    // Before INT 21h: true when an interrupt was raised instead of the call.
    bool dos_interrupts() {
        auto& x = emu_->x86;
        uint8_t ah = x.R_AH;
        const MachineConfig& c = m_.config();
        if (ctrl_break_ahead()) {
            call_vector(0x1B, instruction_ip());
            return true;
        }
        // Keys typed during this call: a Ctrl-Break among them interrupts
        // the program at its next INT 16h or 21h.
        m_.late_keys_call(ah);
        bool console = (ah >= 0x01 && ah <= 0x0C) || (ah == 0x40 && x.R_BX <= 2);
        if (console && (break_noted_ || m_.key_peek(0) == 0x03)) {
            if (!break_noted_) m_.key_read();
            break_noted_ = false;
            m_.console_write("^C\r\n", 4);
            push16((uint16_t)x.R_FLG);
            push16(DOS_SEGMENT);
            push16(STUB_CTRL_C_DONE);
            ctrl_c_sp_ = x.R_SP;
            ctrl_c_cs_ = x.R_CS;
            ctrl_c_ip_ = instruction_ip();
            x.R_EFLG &= ~(u32)(F_IF | F_TF);
            uint32_t v = vector(0x23);
            jump((uint16_t)(v >> 16), (uint16_t)v);
            return true;
        }
        // The drive's faults: creates, deletes and renames write the
        // directory; an open and a look-up of the attributes only read it.
        bool writes = ah == 0x3C || ah == 0x5B || ah == 0x41 || ah == 0x56;
        bool reads = ah == 0x43 || ah == 0x3D;
        if (c.drive_fault == DriveFault::write_protect && writes) return raise_critical(0, true);
        if (c.drive_fault == DriveFault::not_ready && (writes || reads)) return raise_critical(2, writes);
        return false;
    }

    // INT 24h for a disk error `error` (0 write protect, 2 not ready) in
    // the directory of drive C:.
    bool raise_critical(uint8_t error, bool write) {
        auto& x = emu_->x86;
        Saved& r = critical_saved_;
        r = {x.R_AX, x.R_BX, x.R_CX, x.R_DX, x.R_SI, x.R_DI, x.R_BP, x.R_DS, x.R_ES, (uint16_t)x.R_FLG, x.R_CS,
             (uint16_t)x.R_IP, instruction_ip()};
        push16(r.flags);
        push16(r.cs);
        push16(r.ip_after);
        for (uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es}) push16(v);
        push16(r.flags);
        push16(DOS_SEGMENT);
        push16(STUB_CRITICAL_DONE);
        critical_sp_ = x.R_SP;
        // AH: Retry and Fail allowed, the directory area, read or write.
        x.R_AX = (uint16_t)((0x18 | 0x04 | (write ? 1 : 0)) << 8 | 2);
        x.R_DI = error;
        x.R_BP = DOS_SEGMENT;
        x.R_SI = DEVICE_HEADER;
        x.R_EFLG &= ~(u32)(F_IF | F_TF);
        uint32_t v = vector(0x24);
        jump((uint16_t)(v >> 16), (uint16_t)v);
        return true;
    }

    void dos_stub(uint8_t n) {
        auto& x = emu_->x86;
        switch (n) {
        case INT_BREAK_NOTED:
            break_noted_ = true;
            break;
        case INT_CTRL_C_END:
            terminate_by_dos();
            break;
        case INT_CRITICAL_MESSAGE: {
            const char* text = x.R_DI == 0 ? "\r\nWrite protect error writing drive C\r\nAbort, Retry, Fail?"
                                           : (x.R_AH & 1) ? "\r\nNot ready error writing drive C\r\nAbort, Retry, Fail?"
                                                          : "\r\nNot ready error reading drive C\r\nAbort, Retry, Fail?";
            m_.console_write(text, std::strlen(text));
            x.R_AL = 2;  // Abort
            break;
        }
        case INT_CTRL_C_DONE: {
            bool iret = x.R_SP == (uint16_t)(ctrl_c_sp_ + 6);
            bool retf = x.R_SP == (uint16_t)(ctrl_c_sp_ + 4);
            if (!iret && !retf) m_.fail("the Ctrl-C handler returned with an unbalanced stack at " + where());
            if (retf) {
                x.R_SP = (uint16_t)(x.R_SP + 2);
                if (x.R_EFLG & F_CF) {
                    terminate_by_dos();
                    break;
                }
            }
            jump(ctrl_c_cs_, ctrl_c_ip_);  // the call runs again
            break;
        }
        case INT_CRITICAL_DONE: {
            if (x.R_SP != (uint16_t)(critical_sp_ + 6))
                m_.fail("the critical-error handler returned with an unbalanced stack at " + where());
            uint8_t answer = x.R_AL;
            const Saved& r = critical_saved_;
            x.R_SP = (uint16_t)(x.R_SP + 9 * 2 + 6);
            x.R_AX = r.ax;
            x.R_BX = r.bx;
            x.R_CX = r.cx;
            x.R_DX = r.dx;
            x.R_SI = r.si;
            x.R_DI = r.di;
            x.R_BP = r.bp;
            x86emu_set_seg_register(emu_, x.R_DS_SEL, r.ds);
            x86emu_set_seg_register(emu_, x.R_ES_SEL, r.es);
            x.R_FLG = r.flags;
            if (answer == 2) {
                terminate_by_dos();
            } else if (answer == 1) {
                jump(r.cs, r.ip_at);  // Retry
            } else {
                jump(r.cs, r.ip_after);  // Fail, and Ignore, which was not offered
                x.R_AX = DOS_ERROR_FAIL_ON_INT24;
                x.R_EFLG |= F_CF;
            }
            break;
        }
        }
    }

    struct Saved {
        uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags, cs, ip_after, ip_at;
    };
    Saved critical_saved_{};
    uint16_t critical_sp_ = 0;
    uint16_t ctrl_c_sp_ = 0, ctrl_c_cs_ = 0, ctrl_c_ip_ = 0;
    bool break_noted_ = false;
    uint64_t break_raised_for_ = 0;

    Machine& m_;
    picos instruction_;
    std::vector<uint8_t> ram_;
    x86emu_t* emu_ = nullptr;
    uint64_t* tsc_ = nullptr;
    uint64_t synced_ = 0;
    bool interrupts_ = true;
    int exit_code_ = -1;
    int fault_ = -1;  // an exception the code check found before its instruction
    // The passes of a REP string instruction held back past a segment limit.
    uint32_t held_passes_ = 0;
    uint8_t held_fault_ = 0, held_compare_ = 0;
    uint16_t held_cs_ = 0;
    uint32_t held_ip_ = 0;
    // The endless-loop watch.
    uint64_t effects_ = 0;
    bool watching_ = false;
    bool endless_ = false;
    uint64_t watch_effects_ = 0, watch_tsc_ = 0;
    uint32_t watch_eip_ = 0;
    CpuState watch_state_{};
    // Loops answered in bulk: the opcode kinds of the code check, the
    // instructions decoded so far (by linear address, with their bytes),
    // and for each address the attempts in a row that found no such loop
    // there (from 16 on it is not tried again).
    const uint8_t* kinds_ = OPCODE_KIND.data();
    std::deque<LoopEntry> loop_entries_;
    std::vector<uint32_t> loop_op_index_;  // by linear address: 1 + the index in loop_entries_, or 0
    std::array<std::pair<uint32_t, LoopEntry*>, 1024> loop_recent_{};
    std::vector<uint8_t> loop_cold_;
    std::unordered_map<uint32_t, LoopVerdict> loop_verdicts_;  // by the linear address of a loop's first instruction
};

}  // namespace

bool dos_loop_instruction(const uint8_t* code, LoopRegisters& regs) {
    loops::Op op{};
    if (!loops::decode(code, 0, R_DS_INDEX, op)) return false;
    if (op.kind == loops::IN || op.kind == loops::JCC || op.kind == loops::JMP || op.kind == loops::MOV_RM ||
        op.kind == loops::MOV_SR || op.kind >= loops::OUT)
        return false;
    loops::State s{};
    std::memcpy(s.r, regs.r, sizeof s.r);
    s.flags = regs.flags;
    loops::Flags f;
    loops::execute(op, s, 0, f);
    std::memcpy(regs.r, s.r, sizeof s.r);
    regs.flags = s.flags;
    return true;
}

bool dos_way_instruction(const uint8_t* code, LoopRegisters& regs, uint8_t* memory) {
    using namespace loops;
    Op op{};
    if (!decode(code, 0, R_DS_INDEX, op)) return false;
    if (!(op.kind == MOV_RM || op.kind == MOV_MR || op.kind == INC_M || op.kind == DEC_M || op.kind >= ALU_RM)) return false;
    // Every segment at 0 with a limit of FFFFh: linear addresses are offsets.
    struct Flat {
        uint8_t* m;
        bool locate(const Op& o, const State& s, uint32_t& a) const {
            const uint32_t offset = offset_of(o, s);
            if ((uint64_t)offset + (o.kind == MOVX ? o.src_size : o.size) - 1 > 0xFFFF) return false;
            a = offset;
            return true;
        }
        bool locate_stack(const State&, uint16_t offset, unsigned size, uint32_t& a) const {
            if ((uint32_t)offset + size - 1 > 0xFFFF) return false;
            a = offset;
            return true;
        }
        uint32_t load(uint32_t a, unsigned size) const {
            uint32_t v = 0;
            for (unsigned b = 0; b < size; ++b) v |= (uint32_t)m[a + b] << (8 * b);
            return v;
        }
        void store(uint32_t a, unsigned size, uint32_t v) const {
            for (unsigned b = 0; b < size; ++b) m[a + b] = (uint8_t)(v >> (8 * b));
        }
    } flat{memory};
    State s{};
    std::memcpy(s.r, regs.r, sizeof s.r);
    s.flags = regs.flags;
    if (!step(op, s, flat)) return false;
    std::memcpy(regs.r, s.r, sizeof s.r);
    regs.flags = s.flags;
    return true;
}

uint32_t dos_initial_vector(uint8_t number) {
    uint16_t stub = number == 0x1B ? STUB_BREAK : number == 0x23 ? STUB_CTRL_C : STUB_CRITICAL;
    return number == 0x1B || number == 0x23 || number == 0x24 ? (uint32_t)DOS_SEGMENT << 16 | stub : 0;
}

RunResult run_dos_program(Machine& machine, const std::string& path, const std::vector<std::string>& args) {
    std::vector<uint8_t> image;
    std::string problem;
    std::string tail = dos_command_tail(args);
    if (!read_dos_program(path, image, problem)) {
    } else if (tail.size() > DOS_TAIL_LIMIT) {
        problem = "the command tail is longer than 126 characters";
    }
    if (!problem.empty()) return machine.run_with([&] { machine.fail(problem); });
    DosPc pc(machine, std::move(image), tail);
    return machine.run_with([&] { pc.execute(); });
}

#else  // no x86 emulator in this build

bool dos_runner_available() { return false; }
uint32_t dos_initial_vector(uint8_t) { return 0; }
bool dos_loop_instruction(const uint8_t*, LoopRegisters&) { return false; }
bool dos_way_instruction(const uint8_t*, LoopRegisters&, uint8_t*) { return false; }

RunResult run_dos_program(Machine& machine, const std::string&, const std::vector<std::string>&) {
    return machine.run_with([&] { machine.fail("this build cannot run DOS programs (no x86 emulator)"); });
}

#endif

}  // namespace sim
