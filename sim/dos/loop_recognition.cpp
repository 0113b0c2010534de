// The loops answered in bulk: which loop of the program may have its passes
// skipped, and why one may not (LoopReason names every answer).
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
// at hand two passes are worked out on a copy of the registers (the
// counted pass); the loop qualifies when the second pass leaves every
// register as the first did but for at most one counter, an INC or DEC
// that nothing else in the loop reads, whose flags only a JE/JNE reads, and
// no jump reads a flag the pass has not written itself.  Then every later
// pass takes the same path with the same registers, the counter one step
// on, until the counter reaches zero or the port or tick changes: the
// passes before that are skipped, and the pass that leaves runs for real
// (between_waits.cpp).
#if LUMI_HAVE_X86EMU
#include <algorithm>
#include <cstring>

#include "sim/dos/executor.h"

namespace sim::dos {

using namespace ops;

// Why the loop at hand was answered in bulk or not, and what follows.
enum class LoopReason : uint8_t {
    // Its quiet passes were skipped.
    answered,
    // Not tried now; the address keeps its chances (Skip::REFUSED).
    protected_mode,             // only real-mode code is answered in bulk
    given_up_here,              // 16 attempts in a row found no such loop at this address
    code_not_in_plain_ram,
    dec_not_the_busy_wait,      // a DEC starts a loop only as DEC reg; JNZ back to it
    pass_takes_no_time,
    slice_almost_over,          // the passes must end before the slice's last instruction
    // Not a loop that can be answered in bulk: one attempt more that found
    // none here (Skip::REFUSED).
    pass_does_not_come_back,    // it leaves the loop, takes an instruction not carried out here,
                                // reads a port or memory it may not, or a flag it has not written
    segment_register_changes,
    more_than_one_counter,
    counter_used_elsewhere,     // an instruction besides the one INC or DEC touches the counter
    counter_flags_not_je_jne,
    counter_ends_the_loop,      // the second pass leaves the counter at zero
    // A loop, but the next pass may see a change: it runs for real (Skip::NONE).
    card_changes_within_two_passes,
    next_card_read_has_an_effect,
    change_within_the_first_pass,
    fewer_than_two_passes,
};

namespace {

// What each reason means for the code check.
enum class Consequence { skipped, not_now, not_a_loop, run_one_pass };
Consequence consequence_of(LoopReason r);

bool counter_zero(const Op* step, uint32_t c0, unsigned steps) {
    const uint32_t c = step->kind == DEC ? c0 - steps : c0 + steps;
    return (c & mask_of(step->size)) == 0;
}

}  // namespace

// The counted pass's bus: the card's status, port 61h, the tick and plain
// RAM as they read now (the card asked once for all the pass's reads),
// every read kept in `reads`, and nothing written.
struct DosPc::CountBus {
    DosPc& pc;
    const State& s;
    Pass& p;
    Reads& reads;
    uint32_t written = 0;                                                  // the flags written so far
    int8_t writer[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // by flag bit

    bool go_on(unsigned count) const { return count < MAX_PASS; }
    bool admit(const Op& op, uint32_t, const State&, unsigned count) {
        if (op.kind >= OUT) return false;
        p.ops[count] = &op;
        p.count = count + 1;
        return true;
    }
    bool jump_reads(uint32_t need, unsigned i) {
        if (need & ~written) return false;
        p.sources[i] = 0;
        for (unsigned f = 0; f < 12; ++f) {
            if ((need >> f) & 1) p.sources[i] |= (uint64_t)1 << writer[f];
        }
        return true;
    }
    void wrote_flags(uint32_t flags, unsigned i) {
        written |= flags;
        for (unsigned b = 0; b < 12; ++b) {
            if ((flags >> b) & 1) writer[b] = (int8_t)i;
        }
    }
    void done(unsigned) const {}

    bool in(uint16_t port, uint32_t& v) {
        Card* card = pc.m_.card();
        if (card && port == card->base()) {
            if (!reads.card_asked) {
                reads.card_asked = true;
                reads.card_quiet = pc.m_.card_quiet_until(reads.card_status);
            }
            v = reads.card_status;
            p.card = true;
        } else if (port == 0x61) {
            v = pc.m_.system_control_latch();
            reads.latch_read = true;
            reads.latch = (uint8_t)v;
            p.ticks = true;
        } else {
            return false;
        }
        p.bus += pc.m_.config().cpu.port;
        return true;
    }
    bool out(uint16_t, uint8_t) const { return false; }
    bool locate(const Op& op, const State& st, uint32_t& a) const {
        return operand_address(pc.emu_->x86, s, op, st, a);
    }
    bool locate_stack(const State&, uint16_t, unsigned, uint32_t&) const { return false; }
    bool load(uint32_t a0, unsigned size, uint32_t& value) {
        value = 0;
        for (unsigned b = 0; b < size; ++b) {
            const uint32_t a = (a0 + b) & ADDRESS_MASK;
            uint8_t v;
            if (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) {
                v = pc.m_.mem_peek(a);
                p.ticks = true;
                p.bus += pc.m_.config().cpu.memory;
            } else if (a < VIDEO_START) {
                v = pc.ram_[a];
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
        return true;
    }
    void store(uint32_t, unsigned, uint32_t) const {}
    bool call(const Op&, State&) const { return false; }
    bool ret(const Op&, State&) const { return false; }
};

// One pass of the loop from `s` (at its first instruction) back to that
// instruction, worked out on `s`: false when it does not come back.
bool DosPc::count_pass(State& s, Pass& p, Reads& reads) {
    p.count = 0;
    p.bus = 0;
    p.card = p.ticks = false;
    CountBus bus{*this, s, p, reads};
    if (!run_pass(s, bus)) return false;
    std::memcpy(p.flag_writer, bus.writer, sizeof bus.writer);
    return true;
}

// The verdict on a loop, kept by the address of its first instruction, so
// that a wait whose loop was worked out before goes straight to skipping.
// It holds while everything the two passes depend on is as it was: the
// code (each instruction's bytes and decode), the segment registers, the
// bytes of the general registers the passes read before writing them (the
// counter aside: only its step reads it, and only whether it comes to zero
// matters), the card's status, port 61h and the memory bytes they read.
// Kept only for a loop whose two passes take the same instructions.
void DosPc::remember_verdict(uint32_t at, const State& s0, const Reads& reads, const LoopPasses& lp) {
    const State& b = lp.b;
    const Pass &p1 = lp.p1, &p2 = lp.p2;
    const int counter = lp.counter;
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
    auto read = [&](RegisterBytes rb) { v.key_mask[rb.reg] |= rb.mask & ~written[rb.reg]; };
    auto write = [&](RegisterBytes rb) { written[rb.reg] |= rb.mask; };
    for (unsigned i = 0; i < p2.count; ++i) {
        const Op* op = p2.ops[i];
        v.code_entry[i] = entry_of(op);
        v.code_ip[i] = v.code_entry[i]->ip;
        v.code_version[i] = v.code_entry[i]->version;
        if (op->kind >= OUT) return;  // never in a counted pass
        for (unsigned r = 0; r < op->read_count; ++r) read(op->read[r]);
        for (unsigned w = 0; w < op->write_count; ++w) write(op->write[w]);
    }
    // The code's linear addresses: CS does not change in a pass that qualifies.
    const uint32_t cs_base = x.seg[CS].base;
    for (unsigned i = 0; i < p2.count; ++i) v.code_address[i] = (cs_base + v.code_ip[i]) & ADDRESS_MASK;
    if (b.sreg[CS] != x.seg[CS].sel) return;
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
    v.step = lp.step;
    v.step_index = lp.step_index;
    v.counted = lp.counted;
    if (lp.step) {
        const uint32_t c0 = get(s0, lp.step->dst, lp.step->size);
        v.zero_a = counter_zero(lp.step, c0, 1);
        v.zero_b = counter_zero(lp.step, c0, 2);
    }
    loop_verdicts_[at] = v;
}

bool DosPc::verdict_holds(uint32_t at, const State& s0, Reads& reads, LoopPasses& lp) {
    State &a = lp.a, &b = lp.b;
    Pass &p1 = lp.p1, &p2 = lp.p2;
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
    lp.counter = v.counter;
    lp.step = v.step;
    lp.step_index = v.step_index;
    lp.counted = v.counted;
    return true;
}

// The two passes of the loop from `s0`, and its counter, worked out afresh.
LoopReason DosPc::work_out_passes(const State& s0, Reads& reads, LoopPasses& lp) {
    lp.a = s0;
    if (!count_pass(lp.a, lp.p1, reads)) return LoopReason::pass_does_not_come_back;
    lp.b = lp.a;
    if (!count_pass(lp.b, lp.p2, reads)) return LoopReason::pass_does_not_come_back;
    // The next read has an effect: not a fault of the loop.
    if (reads.card_asked && reads.card_quiet == 0) return LoopReason::next_card_read_has_an_effect;
    const State &a = lp.a, &b = lp.b;
    for (unsigned i = 0; i < 6; ++i) {
        if (a.sreg[i] != b.sreg[i]) return LoopReason::segment_register_changes;
    }
    // The counter: the one register the second pass changed.
    for (unsigned i = 0; i < 8; ++i) {
        if (a.r[i] == b.r[i]) continue;
        if (lp.counter >= 0) return LoopReason::more_than_one_counter;
        lp.counter = (int)i;
    }
    if (lp.counter < 0) return LoopReason::answered;
    const Pass& p2 = lp.p2;
    unsigned found = 0;
    for (unsigned i = 0; i < p2.count; ++i) {
        const Op* op = p2.ops[i];
        if (!(((op->reads | op->writes) >> lp.counter) & 1)) continue;
        // Nothing but the step itself may touch the counter.
        if ((op->kind != INC && op->kind != DEC) || gpr(op->dst, op->size) != (unsigned)lp.counter ||
            (op->size == 1 && op->dst >= 4))
            return LoopReason::counter_used_elsewhere;
        ++found;
        lp.step = op;
        lp.step_index = i;
    }
    if (found != 1) return LoopReason::counter_used_elsewhere;
    // A jump that reads the step's flags must be a JE or JNE (its zero
    // flag), and the loop must go on while the counter is not zero: it
    // ends the passes when the counter comes to zero.
    for (unsigned j = 0; j < p2.count; ++j) {
        if (p2.ops[j]->kind != JCC || !((p2.sources[j] >> lp.step_index) & 1)) continue;
        if ((p2.ops[j]->cond >> 1) != 2) return LoopReason::counter_flags_not_je_jne;
        lp.counted = true;
    }
    if (lp.counted && get(b, lp.step->dst, lp.step->size) == 0) return LoopReason::counter_ends_the_loop;
    return LoopReason::answered;
}

namespace {

Consequence consequence_of(LoopReason r) {
    using R = LoopReason;
    switch (r) {
    case R::answered: return Consequence::skipped;
    case R::protected_mode:
    case R::given_up_here:
    case R::code_not_in_plain_ram:
    case R::dec_not_the_busy_wait:
    case R::pass_takes_no_time:
    case R::slice_almost_over: return Consequence::not_now;
    case R::pass_does_not_come_back:
    case R::segment_register_changes:
    case R::more_than_one_counter:
    case R::counter_used_elsewhere:
    case R::counter_flags_not_je_jne:
    case R::counter_ends_the_loop: return Consequence::not_a_loop;
    default: return Consequence::run_one_pass;
    }
}

}  // namespace

// Before an IN or a DEC: when it starts a loop that can be answered in
// bulk, the passes that cannot see a change are carried out at once.
// The processor stays at this instruction, with the registers, flags,
// instruction count and clock the passes would leave; the pass that
// sees a change, or whose counter ends the loop, runs for real.
// Nothing is synced here (the passes charge their time as the
// processor's own instructions would, at the next bus access or the end
// of the slice), and no pass goes past the end of the slice.
DosPc::Skip DosPc::skip_quiet_passes() {
    const uint32_t at = (emu_->x86.R_CS_BASE + emu_->x86.R_EIP) & ADDRESS_MASK;
    const LoopReason why = answer_loop_in_bulk(at);
    switch (consequence_of(why)) {
    case Consequence::skipped:
        loop_misses_[at] = 0;
        return Skip::DONE;
    case Consequence::not_a_loop:
        if (loop_misses_[at] < 255) ++loop_misses_[at];
        return Skip::REFUSED;
    case Consequence::not_now: return Skip::REFUSED;
    default: return Skip::NONE;
    }
}

LoopReason DosPc::answer_loop_in_bulk(uint32_t at) {
    auto& x = emu_->x86;
    if (x.R_CR0 & 1) return LoopReason::protected_mode;
    if (loop_misses_[at] >= 16) return LoopReason::given_up_here;
    if (at < PLAIN_RAM_START || at + 16 > VIDEO_START) return LoopReason::code_not_in_plain_ram;
    // Cheap looks first.  A DEC starts a loop only as the busy-wait does:
    // DEC reg; JNZ back to it (the polls are taken at their IN).  At an IN
    // of the card's status port, a loop can save nothing unless at least
    // two more passes' reads cannot see a change.
    const uint8_t* code = &ram_[at];
    Reads reads;
    const picos now = m_.now() + (*tsc_ - synced_) * instruction_;
    {
        unsigned n = code[0] == 0x66 ? 1 : 0;
        if (code[n] >= 0x48 && code[n] < 0x50) {
            if (code[n + 1] != 0x75 || (int8_t)code[n + 2] != -(int)(n + 3)) return LoopReason::dec_not_the_busy_wait;
        } else if (code[n] == 0xEC || code[n] == 0xE4) {
            Card* card = m_.card();
            uint16_t port = code[n] == 0xEC ? x.R_DX : code[n + 1];
            if (card && port == card->base()) {
                reads.card_asked = true;
                reads.card_quiet = m_.card_quiet_until(reads.card_status);
                if (reads.card_quiet <= now + 2 * (m_.config().cpu.port + 2 * instruction_))
                    return LoopReason::card_changes_within_two_passes;
            }
        }
    }
    const State s0 = cpu_to_state();
    LoopPasses lp;
    if (verdict_holds(at, s0, reads, lp)) {
        if (reads.card_asked && reads.card_quiet == 0) return LoopReason::next_card_read_has_an_effect;
    } else {
        const LoopReason why = work_out_passes(s0, reads, lp);
        if (why != LoopReason::answered) return why;
        remember_verdict(at, s0, reads, lp);
    }
    const State &a = lp.a, &b = lp.b;
    const Pass &p1 = lp.p1, &p2 = lp.p2;
    const Op* step = lp.step;
    // The most passes the counter allows.
    uint64_t passes = ~uint64_t(0);
    if (lp.counted) {
        const uint64_t range = (uint64_t)mask_of(step->size) + 1;
        const uint32_t c_a = get(a, step->dst, step->size);
        if (step->kind == DEC) passes = c_a == 0 ? range : c_a;
        else passes = c_a == 0 ? range : range - c_a;
    }
    // The clock: every read of the passes answered in bulk must come
    // before the port or the tick can change.
    const picos instruction = instruction_;
    const picos p1_time = p1.count * instruction + p1.bus, p2_time = p2.count * instruction + p2.bus;
    if (p2_time == 0) return LoopReason::pass_takes_no_time;
    picos quiet = ~picos(0);
    if (p1.card || p2.card) quiet = std::min(quiet, reads.card_quiet);
    if (p1.ticks || p2.ticks) quiet = std::min(quiet, m_.tick_quiet_until());
    if (quiet != ~picos(0)) {
        if (quiet <= now + p1_time) return LoopReason::change_within_the_first_pass;
        passes = std::min<uint64_t>(passes, 1 + (quiet - 1 - now - p1_time) / p2_time);
    }
    // The slice: the passes end before its last instruction.
    if (emu_->max_instr <= *tsc_ + 1 + p1.count) return LoopReason::slice_almost_over;
    passes = std::min<uint64_t>(passes, 1 + (emu_->max_instr - 1 - *tsc_ - p1.count) / p2.count);
    if (passes < 2) return LoopReason::fewer_than_two_passes;
    // The state after the last of them: the pass from the fixed registers,
    // with the counter where that pass finds it: the same as the second
    // but for the counter and the flags its step wrote last (no other
    // instruction reads the counter, and only the jumps read flags).
    State end = b;
    if (step) {
        const unsigned size = step->size;
        const uint32_t c = get(a, step->dst, size) + (step->kind == DEC ? -(uint32_t)(passes - 2) : (uint32_t)(passes - 2));
        const uint32_t res = (step->kind == DEC ? c - 1 : c + 1) & mask_of(size);
        const Flags f = step->kind == DEC ? sub_flags(c & mask_of(size), 1, res, size, false)
                                          : add_flags(c & mask_of(size), 1, res, size, false);
        put(end, step->dst, size, res);
        uint32_t last = 0;
        for (unsigned bit = 0; bit < 12; ++bit) {
            if (p2.flag_writer[bit] == (int8_t)lp.step_index) last |= 1u << bit;
        }
        end.flags = (end.flags & ~last) | (f.value & last);
    }
    const uint64_t instructions = p1.count + (passes - 1) * p2.count;
    const picos bus = p1.bus + (passes - 1) * p2.bus;
#ifdef LUMI_VERIFY_FAST
    check_bulk_answer(at, s0, reads, now, passes, end, instructions, bus);
#endif
    state_to_cpu(end);
    *tsc_ += instructions;
    instructions_fast_forwarded += instructions;
    if (bus) {
        m_.skip_time(bus);
        ++effects_;
    }
    return LoopReason::answered;
}

}  // namespace sim::dos
#endif
