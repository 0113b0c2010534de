// The instructions the DOS runner carries out itself, decoded once per
// address and kept (see executor.h for the interpreter that steps them),
// and the processor's registers to and from the State they work on.
#if LUMI_HAVE_X86EMU
#include "sim/dos/executor.h"

namespace sim::dos {

// A decoded instruction is found through a small table of the addresses
// seen last before the table by address (loop_op, inline), and decoded
// again when its bytes or its IP differ from those it was decoded from.
const ops::Op* DosPc::loop_op_slow(uint32_t a, uint16_t ip) {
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
    ops::Op op{};
    bool ok = ops::decode(code, ip, op) && (uint32_t)ip + op.len <= 0x10000;
    if (!ok) {
        op = ops::Op{};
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

ops::State DosPc::cpu_to_state() const {
    const auto& x = emu_->x86;
    ops::State s;
    for (unsigned i = 0; i < 8; ++i) s.r[i] = reg32(i);
    s.flags = x.R_EFLG;
    for (unsigned i = 0; i < 6; ++i) s.sreg[i] = x.seg[i].sel;
    s.ip = (uint16_t)x.R_EIP;
    return s;
}

// The registers, the arithmetic flags and the segment registers of `s`
// (not the IP) into the processor.
void DosPc::state_to_cpu(const ops::State& s) {
    auto& x = emu_->x86;
    for (unsigned i = 0; i < 8; ++i) set_reg32(i, s.r[i]);
    x.R_EFLG = (x.R_EFLG & ~ops::ARITHMETIC_FLAGS) | (s.flags & ops::ARITHMETIC_FLAGS);
    for (unsigned i = 0; i < 6; ++i) {
        if (s.sreg[i] != x.seg[i].sel) x86emu_set_seg_register(emu_, x.seg + i, s.sreg[i]);
    }
}

}  // namespace sim::dos
#endif
