// The instructions the DOS runner carries out itself, without the emulator:
// those of the poll and delay loops it answers in bulk and of the path from
// one wait to the next (the drawing of a sample, the delay routine).  One
// decoder turns the program's bytes into an Op (its memory operand, and the
// register bytes it reads and writes); one function, step, carries an Op
// out on a State, its ports and memory reached through a bus that the
// caller chooses.  Every result and flag is the one the emulator gives, so
// that an instruction carried out here leaves what the emulator would.
#pragma once

#include <stdint.h>

#include <array>

namespace sim::dos::ops {

// Segment registers in the emulator's order (its R_*_INDEX).
enum Segment : uint8_t { ES = 0, CS = 1, SS = 2, DS = 3, FS = 4, GS = 5 };

// The segment register a segment-override prefix byte names, or -1.
inline int segment_override(uint8_t b) {
    switch (b) {
    case 0x26: return ES;
    case 0x2E: return CS;
    case 0x36: return SS;
    case 0x3E: return DS;
    case 0x64: return FS;
    case 0x65: return GS;
    default: return -1;
    }
}

// The kinds up to JMP are register-only but for their reads (IN, MOV_RM),
// and only they may stand in a loop answered in bulk.  From OUT on they are
// carried out one by one, never in a pass that is skipped: OUT, MOV_MR (a
// store of a register), the 32-bit near CALL and RET, INC and DEC of
// memory (INC_M, DEC_M), arithmetic and logic with a memory operand
// (ALU_RM: register op= memory, ALU_MR: memory op= register, ALU_MI: memory
// op= immediate), a store of an immediate, LEA, MOVZX and MOVSX, the shifts
// SHL, SHR and SAR of a register or of memory, PUSH and POP of a register,
// and the signed multiplication of a register by a register, memory or an
// immediate (IMUL).
enum Kind : uint8_t { IN, MOV_RR, MOV_RI, MOV_RM, MOV_SR, ALU_RR, ALU_RI, NOT, INC, DEC, JCC, JMP, OUT, MOV_MR, CALL, RET, INC_M, DEC_M,
                      ALU_RM, ALU_MR, ALU_MI, MOV_MI, LEA, MOVX, SHIFT, SHIFT_M, PUSH, POP, IMUL };
enum Shift : uint8_t { SHL = 4, SHR = 5, SAL = 6, SAR = 7 };
enum Alu : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7, TEST = 8 };

constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr uint32_t ARITHMETIC_FLAGS = CF | PF | AF | ZF | SF | OF;

// A memory operand: the segment register it goes through, the 16- or
// 32-bit address form, its base and index registers (-1: none) and the
// displacement.
struct MemoryOperand {
    uint8_t seg = DS;
    bool addr32 = false;
    int8_t base = -1, index = -1;
    uint8_t scale = 0;
    uint32_t disp = 0;
};

// Some bytes of one general register: the register (0-7, EAX to EDI) and
// the bytes as a mask of its 32 bits.
struct RegisterBytes {
    uint8_t reg = 0;
    uint32_t mask = 0;
};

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
    MemoryOperand mem;  // when the instruction has a memory operand
    // MOVX: the source's bytes (1 or 2), whether it is sign-extended and
    // whether it is in memory; SHIFT, SHIFT_M: the count from CL rather
    // than `imm`; IMUL: the source in memory, and whether the other factor
    // is the destination itself rather than `imm`.
    uint8_t src_size = 0;
    bool sign = false, memory_source = false, count_cl = false, by_destination = false;
    // The register bytes it reads (all before it writes) and writes, and
    // the same as a bit per general register.
    uint8_t read_count = 0, write_count = 0;
    RegisterBytes read[4], write[2];
    uint8_t reads = 0, writes = 0;
    std::array<uint8_t, 15> bytes{};
};

// Decodes the instruction of 16-bit code at `code` (15 bytes readable), at
// `ip`: false for anything outside the instructions carried out here.
bool decode(const uint8_t* code, uint16_t ip, Op& op);

// Decodes the ModRM memory operand at code[n] (`mod` < 3 and `rm` from the
// ModRM byte just read), moving `n` past its SIB byte and displacement.
// The segment is `override_seg` when there is one (>= 0), else the form's
// own: SS for a base of BP, EBP or ESP, DS otherwise; but [EBP+disp8]
// without a SIB byte takes DS, as the emulator takes it, so what is read
// here is what the emulator reads.
void decode_memory_operand(const uint8_t* code, unsigned& n, unsigned mod, unsigned rm, bool addr32, int override_seg,
                           MemoryOperand& m);

// The processor's state as an instruction carried out here sees it.
struct State {
    uint32_t r[8];
    uint32_t flags;
    uint16_t sreg[6];
    uint16_t ip;
};

inline uint32_t mask_of(unsigned size) { return size == 4 ? 0xFFFFFFFFu : size == 2 ? 0xFFFFu : 0xFFu; }
inline uint32_t sign_of(unsigned size) { return 1u << (8 * size - 1); }
// The general register behind register number `r` of an operand of `size` bytes.
inline unsigned gpr(unsigned r, unsigned size) { return size == 1 && r >= 4 ? r - 4 : r; }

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

// The offset of a memory operand in its segment, as the processor forms it
// from the registers `r`.
inline uint32_t offset_of(const MemoryOperand& m, const uint32_t* r) {
    uint32_t offset = m.disp;
    if (m.base >= 0) offset += m.addr32 ? r[m.base] : (uint16_t)r[m.base];
    if (m.index >= 0) offset += (m.addr32 ? r[m.index] : (uint16_t)r[m.index]) << m.scale;
    return m.addr32 ? offset : (uint16_t)offset;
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

// One instruction, any kind but the jumps (JCC, JMP), carried out on `s`:
// its result, its flags (also in `f`) and the instruction pointer moved on.
// Its ports and memory go through `bus`, in the processor's order:
//   bus.in(port, value)              a port read (false: not here)
//   bus.out(port, value)             a port write (false: not here)
//   bus.locate(op, s, a)             the linear address of the memory operand (false past its limit)
//   bus.locate_stack(s, offset, size, a)  that of the stack at `offset`
//   bus.load(a, size, value), bus.store(a, size, value)  the accesses (a load may refuse: false)
//   bus.call(op, s), bus.ret(op, s)  the near CALL and RET, their stack and IP
// False, with the state as it was (a refused load aside, which leaves a
// bus of its own to say so), for what is left to the emulator: an operand
// past its segment's limit, a stack that would wrap, a shift by 0 or by
// the operand's bits or more.
template <class Bus>
[[gnu::always_inline]] inline bool step(const Op& op, State& s, Bus& bus, Flags& f) {
    const unsigned size = op.size;
    f = {0, 0};
    uint32_t a = 0;
    switch (op.kind) {
    case IN: {
        uint32_t v;
        if (!bus.in(op.port_dx ? (uint16_t)s.r[2] : op.port, v)) return false;
        put(s, op.dst, size, v);
        break;
    }
    case OUT:
        if (!bus.out((uint16_t)s.r[2], (uint8_t)s.r[0])) return false;
        break;
    case MOV_RR: put(s, op.dst, size, get(s, op.src, size)); break;
    case MOV_RI: put(s, op.dst, size, op.imm); break;
    case MOV_SR: s.sreg[op.dst] = (uint16_t)get(s, op.src, 2); break;
    case NOT: put(s, op.dst, size, ~get(s, op.dst, size)); break;
    case INC:
    case DEC: {
        uint32_t d = get(s, op.dst, size);
        uint32_t res = (op.kind == INC ? d + 1 : d - 1) & mask_of(size);
        f = op.kind == INC ? add_flags(d, 1, res, size, false) : sub_flags(d, 1, res, size, false);
        put(s, op.dst, size, res);
        break;
    }
    case ALU_RR:
    case ALU_RI: {
        uint32_t res = alu(op.alu, get(s, op.dst, size), op.kind == ALU_RR ? get(s, op.src, size) : op.imm, size, f);
        if (op.alu != CMP && op.alu != TEST) put(s, op.dst, size, res);
        break;
    }
    case MOV_RM: {
        uint32_t v;
        if (!bus.locate(op, s, a) || !bus.load(a, size, v)) return false;
        put(s, op.dst, size, v);
        break;
    }
    case MOV_MR:
    case MOV_MI:
        if (!bus.locate(op, s, a)) return false;
        bus.store(a, size, op.kind == MOV_MR ? get(s, op.dst, size) : op.imm);
        break;
    case ALU_RM: {
        uint32_t v;
        if (!bus.locate(op, s, a) || !bus.load(a, size, v)) return false;
        uint32_t res = alu(op.alu, get(s, op.dst, size), v, size, f);
        if (op.alu != CMP) put(s, op.dst, size, res);
        break;
    }
    case ALU_MR:
    case ALU_MI: {
        uint32_t d;
        if (!bus.locate(op, s, a) || !bus.load(a, size, d)) return false;
        uint32_t res = alu(op.alu, d, op.kind == ALU_MR ? get(s, op.dst, size) : op.imm, size, f);
        if (op.alu != CMP && op.alu != TEST) bus.store(a, size, res);
        break;
    }
    case INC_M:
    case DEC_M: {
        uint32_t d;
        if (!bus.locate(op, s, a) || !bus.load(a, size, d)) return false;
        const uint32_t res = (op.kind == INC_M ? d + 1 : d - 1) & mask_of(size);
        f = op.kind == INC_M ? add_flags(d, 1, res, size, false) : sub_flags(d, 1, res, size, false);
        bus.store(a, size, res);
        break;
    }
    case LEA: put(s, op.dst, size, offset_of(op.mem, s.r)); break;
    case MOVX: {
        uint32_t v;
        if (op.memory_source) {
            if (!bus.locate(op, s, a) || !bus.load(a, op.src_size, v)) return false;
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
            uint32_t d;
            if (!bus.locate(op, s, a) || !bus.load(a, size, d)) return false;
            bus.store(a, size, shift(op.alu, d, count, size, f));
        }
        break;
    }
    case IMUL: {
        uint32_t v;
        if (op.memory_source) {
            if (!bus.locate(op, s, a) || !bus.load(a, size, v)) return false;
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
        if (!bus.locate_stack(s, at, size, a)) return false;
        if (op.kind == PUSH) {
            bus.store(a, size, get(s, op.dst, size));
        } else {
            uint32_t v;
            if (!bus.load(a, size, v)) return false;
            put(s, op.dst, size, v);
        }
        s.r[4] = (s.r[4] & 0xFFFF0000u) | (uint16_t)(op.kind == PUSH ? sp - size : sp + size);
        break;
    }
    case CALL:
        return bus.call(op, s);  // moves the IP itself, and writes no flag
    case RET:
        return bus.ret(op, s);
    default:
        return false;
    }
    s.flags = (s.flags & ~f.written) | (f.value & f.written);
    s.ip = (uint16_t)(s.ip + op.len);
    return true;
}

}  // namespace sim::dos::ops
