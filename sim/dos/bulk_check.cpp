// The shadow check of the loops answered in bulk (a build with
// LUMI_VERIFY_FAST): every bulk answer is put to the passes it skipped,
// stepped one at a time by the same interpreter on a copy of the state,
// each read at its own time.  Each read must return what the answer took
// for it, before the time from which the card or the tick may change (and
// so must the end of every skipped pass: the time the answer moves the
// clock by is never checked against a frame or the time limit), and the
// passes must leave the registers, flags, instruction count and time the
// answer left.  They write nothing: an instruction that would is itself a
// difference.  The first difference stops the run with a message.
#if LUMI_HAVE_X86EMU && defined(LUMI_VERIFY_FAST)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/dos/executor.h"

namespace sim::dos {

using namespace ops;

namespace {

[[noreturn]] void differs(uint32_t at, picos now, const std::string& what) {
    std::fprintf(stderr,
                 "lumisim: the DOS loop at %05Xh answered in bulk at machine time %llu ps (%.9f s) differs from its "
                 "passes one by one: %s\n",
                 at, (unsigned long long)now, (double)now * 1e-12, what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// The checking pass's bus: the clock runs on from the answer's start with
// each instruction and read; the card is asked what each read finds at its
// time; nothing may be written.
struct DosPc::CheckBus {
    DosPc& pc;
    const State& s;
    const Reads& reads;
    uint32_t at;      // the loop's first instruction
    picos start;      // the machine time the answer starts at
    picos card_quiet = ~picos(0), tick_quiet = ~picos(0);
    uint64_t instructions = 0;
    picos bus = 0;
    bool card_read = false, tick_read = false;  // the bounds that hold for these passes
    std::string problem{};

    picos quiet() const { return std::min(card_read ? card_quiet : ~picos(0), tick_read ? tick_quiet : ~picos(0)); }

    picos clock() const { return start + instructions * pc.instruction_ + bus; }
    bool fail(const std::string& what) {
        if (problem.empty()) problem = what;
        return false;
    }
    bool go_on(unsigned count) { return count < MAX_PASS || fail("a pass longer than " + std::to_string(MAX_PASS)); }
    bool admit(const Op& op, uint32_t, const State& st, unsigned) {
        if (op.kind >= OUT) return fail("the instruction at IP " + hex(st.ip, 4) + " writes or jumps away");
        return true;
    }
    bool jump_reads(uint32_t, unsigned) const { return true; }
    void wrote_flags(uint32_t, unsigned) const {}
    void done(unsigned) { ++instructions; }

    bool in(uint16_t port, uint32_t& v) {
        bus += pc.m_.config().cpu.port;
        const picos t = clock();
        Card* card = pc.m_.card();
        if (card && port == card->base()) {
            card_read = true;
            if (t >= card_quiet) return fail("a read of the card at " + std::to_string(t) + " ps, past its quiet time " + std::to_string(card_quiet) + " ps");
            // The card's own check: the signal shows this status then, and the read has no effect.
            card->check_quiet(t - pc.m_.config().cpu.port, pc.m_.config().cpu.port, 1, reads.card_status);
            v = reads.card_status;
            return true;
        }
        if (port == 0x61) {
            tick_read = true;
            if (t >= tick_quiet) return fail("a read of port 61h at " + std::to_string(t) + " ps, past the tick's quiet time " + std::to_string(tick_quiet) + " ps");
            // What the port gives (it changes only with a write): a pass
            // that took another value for it ends elsewhere, which the
            // comparison of the end shows.
            v = pc.m_.system_control_latch();
            return true;
        }
        return fail("a read of port " + hex(port, 4) + "h");
    }
    bool out(uint16_t, uint8_t) { return fail("a write to a port"); }
    bool locate(const Op& op, const State& st, uint32_t& a) {
        return operand_address(pc.emu_->x86, s, op, st, a) || fail("a read past a segment's limit");
    }
    bool locate_stack(const State&, uint16_t, unsigned, uint32_t&) { return fail("a use of the stack"); }
    bool load(uint32_t a0, unsigned size, uint32_t& value) {
        value = 0;
        for (unsigned b = 0; b < size; ++b) {
            const uint32_t a = (a0 + b) & ADDRESS_MASK;
            uint8_t v;
            if (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) {
                bus += pc.m_.config().cpu.memory;
                tick_read = true;
                if (clock() >= tick_quiet) return fail("a read of the tick at " + std::to_string(clock()) + " ps, past its quiet time " + std::to_string(tick_quiet) + " ps");
                v = pc.m_.mem_peek(a);
            } else if (a < VIDEO_START) {
                v = pc.ram_[a];
            } else {
                return fail("a read of " + hex(a, 5) + "h, outside plain RAM and the tick");
            }
            value |= (uint32_t)v << (8 * b);
        }
        return true;
    }
    void store(uint32_t, unsigned, uint32_t) { fail("a write to memory"); }
    bool call(const Op&, State&) { return fail("a CALL"); }
    bool ret(const Op&, State&) { return fail("a RET"); }
};

void DosPc::check_bulk_answer(uint32_t at, const State& s0, const Reads& reads, picos now, uint64_t passes,
                              const State& end, uint64_t instructions, picos bus_time) {
    State s = s0;
    CheckBus bus{*this, s, reads, at, now};
    if (reads.card_asked) bus.card_quiet = reads.card_quiet;
    bus.tick_quiet = m_.tick_quiet_until();
    for (uint64_t k = 1; k <= passes; ++k) {
        if (!run_pass(s, bus)) {
            if (bus.problem.empty()) bus.problem = "it leaves the loop at IP " + hex(s.ip, 4);
            differs(at, now, "pass " + std::to_string(k) + " of " + std::to_string(passes) + ": " + bus.problem);
        }
        if (bus.clock() >= bus.quiet())
            differs(at, now, "pass " + std::to_string(k) + " of " + std::to_string(passes) + " ends at " +
                                 std::to_string(bus.clock()) + " ps, not before the quiet time " + std::to_string(bus.quiet()) + " ps");
    }
    std::string what;
    for (unsigned i = 0; i < 8; ++i) {
        if (s.r[i] != end.r[i]) what += " register " + std::to_string(i) + " " + hex(s.r[i], 8) + "h, not " + hex(end.r[i], 8) + "h;";
    }
    if ((s.flags ^ end.flags) & ARITHMETIC_FLAGS)
        what += " flags " + hex(s.flags & ARITHMETIC_FLAGS, 4) + "h, not " + hex(end.flags & ARITHMETIC_FLAGS, 4) + "h;";
    for (unsigned i = 0; i < 6; ++i) {
        if (s.sreg[i] != end.sreg[i]) what += " segment register " + std::to_string(i) + " differs;";
    }
    if (bus.instructions != instructions)
        what += " " + std::to_string(bus.instructions) + " instructions, not " + std::to_string(instructions) + ";";
    if (bus.bus != bus_time) what += " bus time " + std::to_string(bus.bus) + " ps, not " + std::to_string(bus_time) + " ps;";
    if (!what.empty()) differs(at, now, "after " + std::to_string(passes) + " passes:" + what);
}

}  // namespace sim::dos
#endif
