// The one decoder of the instructions the DOS runner carries out itself
// (see instructions.h), the register bytes each of them reads and writes,
// and the tests' doors to single instructions.
#include "sim/dos/instructions.h"

#include <string.h>

#include "sim/dos/dos_runner.h"

namespace sim::dos::ops {

// Fills `m` field by field and relies on the defaults of a fresh MemoryOperand: a base or index
// that the form lacks is never written, so it must already be -1, and the scale and displacement
// 0. On return `n` stands on the first byte after the operand, where an immediate would begin.
void decode_memory_operand(const uint8_t* code, unsigned& n, unsigned mod, unsigned rm, bool addr32, int override_seg,
                           MemoryOperand& m) {
    auto imm_of = [&](unsigned bytes) {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= (uint32_t)code[n + i] << (8 * i);
        n += bytes;
        return v;
    };
    m.addr32 = addr32;
    int base_seg = DS;
    if (!addr32) {
        static const int8_t base16[8] = {3, 3, 5, 5, -1, -1, 5, 3};   // BX, BX, BP, BP, -, -, BP, BX
        static const int8_t index16[8] = {6, 7, 6, 7, 6, 7, -1, -1};  // SI, DI, SI, DI, SI, DI, -, -
        // Mode 0 with rm 6 is a bare 16-bit offset where the table would give [BP], so no base is
        // set and the segment stays DS.
        if (mod == 0 && rm == 6) {
            m.disp = imm_of(2);
        } else {
            m.base = base16[rm];
            m.index = index16[rm];
            if (m.base == 5) base_seg = SS;
            // The byte displacement is sign-extended to 32 bits and offset_of cuts the sum to 16:
            // with BP = 0010h, FEh becomes FFFFFFFEh and the offset 000Eh.
            if (mod == 1) m.disp = (uint32_t)(int32_t)(int8_t)imm_of(1);
            else if (mod == 2) m.disp = imm_of(2);
        }
    } else {
        bool no_base = false;
        unsigned base = rm;
        if (rm == 4) {
            uint8_t sib = code[n++];
            unsigned index = (sib >> 3) & 7;
            base = sib & 7;
            // Index 4 in a SIB byte means no index, so the scale bits are dropped with it and
            // `m.index` stays -1.
            if (index != 4) m.index = (int8_t)index, m.scale = sib >> 6;
            // Base 5 in mode 0 stands for a 32-bit displacement alone, not for EBP; with modes 1
            // and 2 it is EBP as usual.
            no_base = mod == 0 && base == 5;
        } else {
            no_base = mod == 0 && rm == 5;
        }
        if (!no_base) {
            m.base = (int8_t)base;
            // The emulator's rule: [EBP+disp8] without a SIB byte from DS.
            if ((base == 4 || base == 5) && !(rm == 5 && mod == 1)) base_seg = SS;
        }
        // The displacement comes after the SIB byte, so it can be read only once that byte has
        // been passed. A form without a base takes four bytes although its mode is 0.
        if (no_base || mod == 2) m.disp = imm_of(4);
        else if (mod == 1) m.disp = (uint32_t)(int32_t)(int8_t)imm_of(1);
    }
    m.seg = (uint8_t)(override_seg >= 0 ? override_seg : base_seg);
}

namespace {

// The register bytes of operand register `r` of `size` bytes.
RegisterBytes bytes_of(unsigned r, unsigned size) {
    // Byte registers 4 to 7 are the second bytes of registers 0 to 3: number 5, CH, becomes
    // register 1 with the mask FF00h.
    if (size == 1) return r < 4 ? RegisterBytes{(uint8_t)r, 0xFFu} : RegisterBytes{(uint8_t)(r - 4), 0xFF00u};
    return {(uint8_t)r, mask_of(size)};
}

// The register bytes `op` reads and writes, by kind: the one table of them.
void note_registers(Op& op) {
    // Nothing checks the room in the arrays: `read` holds four and `write` two. The fullest cases
    // are an ALU_RM with base, index and register (three reads) and a POP (two writes), so a new
    // kind must be counted against these sizes.
    auto read = [&](RegisterBytes b) { op.read[op.read_count++] = b; };
    auto write = [&](RegisterBytes b) { op.write[op.write_count++] = b; };
    auto address = [&] {
        // A 16-bit address form uses only the low word of its registers, so a change in the upper
        // half does not count as a change of what is read.
        const uint32_t wide = op.mem.addr32 ? 0xFFFFFFFFu : 0xFFFFu;
        if (op.mem.base >= 0) read({(uint8_t)op.mem.base, wide});
        if (op.mem.index >= 0) read({(uint8_t)op.mem.index, wide});
    };
    const RegisterBytes dx{2, 0xFFFFu}, sp{4, 0xFFFFu}, cl{1, 0xFFu};
    // CMP and TEST set flags only; their destination is read but must not be listed as written.
    const bool alters = op.alu != CMP && op.alu != TEST;
    switch (op.kind) {
    case IN:
        if (op.port_dx) read(dx);
        write(bytes_of(op.dst, op.size));
        break;
    case OUT:
        read({0, 0xFFu});
        read(dx);
        break;
    case MOV_RR: read(bytes_of(op.src, op.size)); write(bytes_of(op.dst, op.size)); break;
    case MOV_RI: write(bytes_of(op.dst, op.size)); break;
    case MOV_RM: address(); write(bytes_of(op.dst, op.size)); break;
    // For a store `dst` names the register whose value goes to memory, so it is read here and no
    // register is written.
    case MOV_MR: address(); read(bytes_of(op.dst, op.size)); break;
    // The segment register that is loaded does not appear in the table, which covers general
    // registers only.
    case MOV_SR: read(bytes_of(op.src, 2)); break;
    case ALU_RR:
        read(bytes_of(op.src, op.size));
        read(bytes_of(op.dst, op.size));
        if (alters) write(bytes_of(op.dst, op.size));
        break;
    case ALU_RI:
        read(bytes_of(op.dst, op.size));
        if (alters) write(bytes_of(op.dst, op.size));
        break;
    case NOT:
    case INC:
    case DEC:
    case SHIFT:
        // The four kinds can share this case because the decoder sets `count_cl` for shifts alone.
        if (op.count_cl) read(cl);
        read(bytes_of(op.dst, op.size));
        write(bytes_of(op.dst, op.size));
        break;
    case CALL:
    case RET: read(sp); write(sp); break;
    case ALU_RM:
        address();
        read(bytes_of(op.dst, op.size));
        // Only CMP has to be tested for, since the decoder gives a TEST with memory the kind
        // ALU_MR.
        if (op.alu != CMP) write(bytes_of(op.dst, op.size));
        break;
    case ALU_MR: address(); read(bytes_of(op.dst, op.size)); break;
    case SHIFT_M:
        address();
        if (op.count_cl) read(cl);
        break;
    case ALU_MI:
    case MOV_MI:
    case INC_M:
    case DEC_M: address(); break;
    case LEA: address(); write(bytes_of(op.dst, op.size)); break;
    case MOVX:
    case IMUL:
        if (op.memory_source) address();
        else read(bytes_of(op.src, op.kind == MOVX ? op.src_size : op.size));
        if (op.kind == IMUL && op.by_destination) read(bytes_of(op.dst, op.size));
        write(bytes_of(op.dst, op.size));
        break;
    case PUSH: read(bytes_of(op.dst, op.size)); read(sp); write(sp); break;
    case POP: read(sp); write(bytes_of(op.dst, op.size)); write(sp); break;
    case JCC:
    case JMP: break;
    }
    // The masks are per whole register, so AL and AH both give bit 0; the byte masks in `read` and
    // `write` are what tells them apart.
    for (unsigned i = 0; i < op.read_count; ++i) op.reads |= (uint8_t)(1u << op.read[i].reg);
    for (unsigned i = 0; i < op.write_count; ++i) op.writes |= (uint8_t)(1u << op.write[i].reg);
}

}  // namespace

// `op` must come in value-initialised, because each branch sets only the fields its form uses and
// note_registers reads the others as defaults. After a false return `op` may be partly filled and
// must not be used. Throughout, `n` is the count of bytes consumed so far, so operands have to be
// read in the order they are encoded.
bool decode(const uint8_t* code, uint16_t ip, Op& op) {
    bool op32 = false, addr32 = false, prefix66 = false;
    int seg = -1;
    unsigned n = 0;
    uint8_t b;
    for (;; ++n) {
        // At most three prefixes are taken, the opcode being at index 3 at the latest. Of several
        // segment overrides the last one counts.
        if (n >= 4) return false;
        b = code[n];
        // `op32` flips with each 66h while `prefix66` remembers that there was one, for the forms
        // below that refuse or demand the prefix.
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
    auto memory_operand = [&](unsigned mod, unsigned rm) { decode_memory_operand(code, n, mod, rm, addr32, seg, op.mem); };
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
        // The opcode's bits 3 to 5 are the operation, bit 0 the width and bit 1 the direction: 2Bh
        // gives 5 (SUB), word or doubleword, with the register as destination.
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
                // In both memory forms `dst` holds the register; the kind alone says whether it is
                // the destination (ALU_RM) or the source (ALU_MR).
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
        // The immediate follows the ModRM operand's displacement, so it is read after
        // rm_destination. For 83h the byte is sign-extended to 32 bits, and `alu` later masks it
        // to the operand's size.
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
        // A load of CS must stay out, as run_pass works out the code segment's base once for the
        // whole pass. Loads of SS and loads from memory are refused too.
        if ((modrm >> 6) != 3 || !(reg == ES || reg == DS || reg == FS || reg == GS))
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
        op.mem.addr32 = addr32;
        // The width of the offset follows the address size, not the operand size; there is no
        // ModRM byte, and base and index stay at -1.
        op.mem.disp = imm_of(addr32 ? 4 : 2);
        op.mem.seg = (uint8_t)(seg >= 0 ? seg : DS);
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
        // Sub-code 6 is another encoding of SHL. It is folded here because `shift` compares with
        // SHL only and would treat any other value as a right shift.
        op.alu = sub == SAL ? (uint8_t)SHL : sub;
        op.size = (b & 1) ? vsize : 1;
        rm_destination(modrm, SHIFT_M, SHIFT);
        // Only the source of the count is settled here; `step` refuses a count of 0 or one that
        // reaches the operand's bits when the instruction is carried out.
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
        // Register 4 is kept out: `step` writes the moved stack pointer last, which would
        // overwrite a value popped into SP.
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
        // With `n` at 2 the 66h is the only prefix, which makes this the near call with a 32-bit
        // displacement.
        op.kind = CALL;
        op.imm = imm_of(4);
        // The sum is taken in 32 bits, so a backward call wraps to the right place: at 0100h, six
        // bytes long, with FFFFFFF0h it gives 00F6h. A target outside the 64 KB is refused rather
        // than cut.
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
        // Of this group only TEST with an immediate (0) and NOT (2) are taken, and only on
        // registers.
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
        // Sub-codes 0 and 1 are INC and DEC; the rest of the group, such as the indirect calls and
        // jumps, is refused.
        if (sub > 1) return false;
        op.size = b == 0xFE ? 1 : vsize;
        rm_destination(modrm, sub == 0 ? INC_M : DEC_M, sub == 0 ? INC : DEC);
    } else {
        return false;
    }
    if (jump && (prefix66 || seg >= 0 || addr32)) return false;
    // The limit is also the size of `op.bytes`, which the copy below relies on.
    if (n > 15) return false;
    op.len = (uint8_t)n;
    // The displacement counts from the end of the instruction, so this waits until the length is
    // known, and the sum is cut to 16 bits: EBh FEh at 0100h has length 2 and displacement -2, and
    // jumps to itself.
    if (jump) op.target = (uint16_t)(ip + n + op.imm);
    note_registers(op);
    memcpy(op.bytes.data(), code, n);
    return true;
}

}  // namespace sim::dos::ops

namespace sim {

namespace {

using namespace dos::ops;

// The tests' memory: every segment at 0 with a limit of FFFFh, so that
// linear addresses are offsets into `m`, 64 KB; no port answers.
struct FlatBus {
    // Borrowed, and null for a run without memory: both locate functions then refuse, so `load`
    // and `store`, which do not check it, are not reached.
    uint8_t* m;
    bool in(uint16_t, uint32_t&) { return false; }
    bool out(uint16_t, uint8_t) { return false; }
    bool locate(const Op& o, const State& s, uint32_t& a) const {
        if (!m) return false;
        const uint32_t offset = offset_of(o.mem, s.r);
        // The sum is made in 64 bits so that an offset near FFFFFFFFh cannot wrap past the test. A
        // word at FFFFh is refused, as its second byte would lie at 10000h.
        if ((uint64_t)offset + (o.kind == MOVX ? o.src_size : o.size) - 1 > 0xFFFF) return false;
        a = offset;
        return true;
    }
    bool locate_stack(const State&, uint16_t offset, unsigned size, uint32_t& a) const {
        if (!m || (uint32_t)offset + size - 1 > 0xFFFF) return false;
        a = offset;
        return true;
    }
    bool load(uint32_t a, unsigned size, uint32_t& v) const {
        // Bytes are put together lowest first, so the result depends neither on the host's byte
        // order nor on the alignment of `a`.
        v = 0;
        for (unsigned b = 0; b < size; ++b) v |= (uint32_t)m[a + b] << (8 * b);
        return true;
    }
    void store(uint32_t a, unsigned size, uint32_t v) const {
        for (unsigned b = 0; b < size; ++b) m[a + b] = (uint8_t)(v >> (8 * b));
    }
    bool call(const Op&, State&) { return false; }
    bool ret(const Op&, State&) { return false; }
};

// Works on a copy and writes the registers and flags back only when `step` succeeds, so a refused
// instruction leaves `regs` as it was. The IP and the segment registers start at 0 and are not
// handed back.
bool run_one(const Op& op, LoopRegisters& regs, uint8_t* memory) {
    State s{};
    memcpy(s.r, regs.r, sizeof s.r);
    s.flags = regs.flags;
    FlatBus bus{memory};
    Flags f;
    if (!step(op, s, bus, f)) return false;
    memcpy(regs.r, s.r, sizeof s.r);
    regs.flags = s.flags;
    return true;
}

}  // namespace

bool dos_loop_instruction(const uint8_t* code, LoopRegisters& regs) {
    Op op{};
    if (!decode(code, 0, op)) return false;
    // The comparison with OUT depends on the order of Kind. What remains is register moves,
    // arithmetic, NOT, INC and DEC, none of which needs the bus, so null memory will do.
    if (op.kind == IN || op.kind == JCC || op.kind == JMP || op.kind == MOV_RM || op.kind == MOV_SR || op.kind >= OUT)
        return false;
    return run_one(op, regs, nullptr);
}

// `memory` must be 64 KB for an instruction that touches memory; with null such a one returns
// false, while LEA or a register shift still runs.
bool dos_between_waits_instruction(const uint8_t* code, LoopRegisters& regs, uint8_t* memory) {
    Op op{};
    if (!decode(code, 0, op)) return false;
    // ALU_RM and everything after it in Kind is admitted, so a kind added at the end is let in as
    // well. OUT, CALL and RET come before it and are left out, as FlatBus refuses them anyway.
    if (!(op.kind == MOV_RM || op.kind == MOV_MR || op.kind == INC_M || op.kind == DEC_M || op.kind >= ALU_RM)) return false;
    return run_one(op, regs, memory);
}

}  // namespace sim
