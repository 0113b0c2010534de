// The 386's rules that the emulator gets wrong or leaves out, put right
// before each instruction it would carry out: the interrupt flag as the
// machine's (the BIOS tick stands still while it is clear), PUSHF as a 386
// pushes FLAGS in real mode, the divide error raised before the emulator's
// own division would trap in the host, the 15-byte limit of an
// instruction, REP string instructions that run past a segment's limit,
// and the processor's exceptions through the program's vectors.
#if LUMI_HAVE_X86EMU
#include <cstring>

#include "sim/dos/pc.h"

namespace sim::dos {

namespace {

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

}  // namespace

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

void DosPc::interrupt_flag_changed() {
    interrupts_ = !interrupts_;
    sync();
    ++effects_;
    m_.set_interrupts(interrupts_);
}

int DosPc::check_before_instruction() {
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

// The instruction at CS:IP, prefixes and all: 0 to let the emulator
// carry it out, 1 to stop it first (a divide fault, in fault_, or an
// instruction that ends the endless-loop watch).
int DosPc::check_instruction() {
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
        else if (ops::segment_override(op) >= 0) segment = ops::segment_override(op);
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
            // The operand as the one decoder takes it (the emulator's own
            // segment rules among them), from the code bytes that follow.
            // (A SIB byte and a displacement may reach past the 15th byte:
            // the length is checked below.)
            uint8_t bytes[24];
            for (unsigned i = n; i < sizeof bytes; ++i) bytes[i] = code(i);
            ops::MemoryOperand operand;
            ops::decode_memory_operand(bytes, n, mod, rm, addr32, segment, operand);
            uint32_t regs[8];
            for (unsigned i = 0; i < 8; ++i) regs[i] = reg32(i);
            const uint32_t offset = ops::offset_of(operand, regs);
            const int seg = operand.seg;
            const sel_t& s = x.seg[seg];
            if ((uint64_t)offset + size - 1 > s.limit) {
                fault = seg == ops::SS ? 0x0C : 0x0D;  // past the segment's limit: stack fault or general protection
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
int DosPc::check_repeated_string(uint8_t op, bool op32, int segment, uint8_t repeat) {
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
    if (source) within(x.R_ESI, segment >= 0 ? segment : ops::DS);
    if (destination) within(x.R_EDI, ops::ES);
    if (faulting < 0) return 0;
    if (passes == 0) {
        fault_ = faulting == ops::SS ? 0x0C : 0x0D;
        return 1;
    }
    held_passes_ = x.R_ECX - (uint32_t)passes;
    held_fault_ = faulting == ops::SS ? 0x0C : 0x0D;
    held_compare_ = (op >= 0xA6 && op <= 0xA7) || op >= 0xAE ? repeat : 0;
    held_cs_ = x.R_CS;
    held_ip_ = x.R_EIP;
    x.R_ECX = (uint32_t)passes;
    return 0;
}

// After the passes of a REP string instruction within the limits: ECX
// gets the passes held back, and unless a compare ended the repeat the
// instruction faults, at its own address.
int DosPc::finish_repeated_string() {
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
bool DosPc::divide_overflows(unsigned size, bool signed_divide, uint32_t divisor) const {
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
void DosPc::raise_exception(uint8_t n) {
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

}  // namespace sim::dos
#endif
