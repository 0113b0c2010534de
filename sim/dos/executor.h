// The one interpreter of the instructions the DOS runner carries out
// itself: DosPc::run_pass steps the decoded instructions from the one at
// hand until they come back to it, through a bus that decides what a pass
// may do and what its reads return.  Three buses drive it:
//   the counted pass (loop_recognition.cpp) works a loop's pass out on a
//     copy of the registers, its reads answered by what the card, port 61h,
//     the tick and memory show now, and nothing written;
//   the real pass (between_waits.cpp) carries the instructions out as the
//     emulator would, each bus access at its instruction's time;
//   the checking pass (bulk_check.cpp, LUMI_VERIFY_FAST) steps the passes
//     a bulk answer skipped one at a time on a copy, each read at its time.
#pragma once

#include "sim/dos/pc.h"

namespace sim::dos {

// The linear base of segment register `seg` as `s` holds it: the
// processor's own while the selector is unchanged, else the real-mode one.
inline uint32_t segment_base(const x86emu_regs_t& x, const ops::State& s, unsigned seg) {
    return s.sreg[seg] == x.seg[seg].sel ? x.seg[seg].base : (uint32_t)s.sreg[seg] << 4;
}

// The linear address of `op`'s memory operand, its segment as `segs` holds
// it and its offset from the registers of `s`; false when the operand
// reaches past its segment's limit (a MOVZX or MOVSX reads its source's
// size).
inline bool operand_address(const x86emu_regs_t& x, const ops::State& segs, const ops::Op& op, const ops::State& s,
                            uint32_t& a) {
    const uint32_t offset = ops::offset_of(op.mem, s.r);
    const unsigned size = op.kind == ops::MOVX ? op.src_size : op.size;
    if ((uint64_t)offset + size - 1 > x.seg[op.mem.seg].limit) return false;
    a = segment_base(x, segs, op.mem.seg) + offset;
    return true;
}

// A bus gives:
//   go_on(count)               whether a next instruction may be looked at (`count` done so far)
//   admit(op, at, s, count)    whether this one is carried out (else the pass stops before it)
//   jump_reads(flags, count)   whether a jump may read these flags
//   wrote_flags(flags, count)  the flags an instruction wrote
//   done(count)                one instruction carried out
// and what ops::step asks of it (in, out, locate, load, store, call, ret).
template <class Bus>
[[gnu::always_inline]] inline bool DosPc::run_pass(ops::State& s, Bus& bus) {
    using namespace ops;
    const uint16_t start = s.ip;
    // The code segment stays: a pass holds no far jump and no load of CS.
    const uint32_t cs_base = segment_base(emu_->x86, s, CS);
    for (unsigned count = 0;; ++count) {
        if (!bus.go_on(count)) return false;
        const uint32_t at = (cs_base + s.ip) & ADDRESS_MASK;
        const Op* op = loop_op(at, s.ip);
        if (!op || !bus.admit(*op, at, s, count)) return false;
        if (op->kind == JCC) {
            if (!bus.jump_reads(cond_reads(op->cond), count)) return false;
            s.ip = cond_holds(op->cond, s.flags) ? op->target : (uint16_t)(s.ip + op->len);
        } else if (op->kind == JMP) {
            s.ip = op->target;
        } else {
            Flags f;
            if (!step(*op, s, bus, f)) return false;
            bus.wrote_flags(f.written, count);
        }
        bus.done(count);
        if (s.ip == start) return true;
    }
}

}  // namespace sim::dos
