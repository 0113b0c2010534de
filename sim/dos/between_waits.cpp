// The path between two waits: the instructions from the end of one poll or
// delay loop to the start of the next (the drawing of a sample, the delay
// routine, a loop of the picture's encoding), carried out here one by one
// rather than by the emulator, as the emulator would carry them out: every
// access to a port or to the machine's memory at its instruction's time.
// And the driver of the waits answered in bulk: the quiet passes of a
// loop skipped (loop_recognition.cpp), then the pass that can see a change
// carried out here, and again.
#if LUMI_HAVE_X86EMU
#include <cstring>

#include "sim/dos/executor.h"

namespace sim::dos {

// The real pass's bus: each byte as the emulator's access would reach it
// (read_byte and write_byte: plain RAM here, the tick, video memory and the
// ROM through the machine, synced to the instruction's time), in the
// processor's order; the ports through the machine.
struct DosPc::PathBus {
    DosPc& pc;
    const ops::State& s;
    unsigned steps = 0;

    uint32_t base_of(unsigned seg) const { return segment_base(pc.emu_->x86, s, seg); }
    bool go_on(unsigned count) const { return count < MAX_PATH_STEPS && *pc.tsc_ + 1 < pc.emu_->max_instr; }
    bool admit(const ops::Op& op, uint32_t at, const ops::State& st, unsigned count) {
        // Another loop's start (an IN, or the busy-wait's DEC; JNZ back)
        // is left to the code check, which tries to skip its passes.
        if (count > 0 && (op.kind == ops::IN || (op.kind == ops::DEC && pc.ram_[at + op.len] == 0x75 &&
                                                 (int8_t)pc.ram_[at + op.len + 1] == -(int)(op.len + 2))))
            return false;
        // Where a bus access that ends the run (its time limit) finds the processor.
        pc.emu_->x86.saved_eip = st.ip;
        return true;
    }
    bool jump_reads(uint32_t, unsigned) const { return true; }
    void wrote_flags(uint32_t, unsigned) const {}
    void done(unsigned) {
        ++*pc.tsc_;
        ++steps;
    }

    bool in(uint16_t port, uint32_t& v) {
        pc.sync();
        ++pc.effects_;
        v = pc.m_.port_read(port);
        return true;
    }
    bool out(uint16_t port, uint8_t v) {
        pc.sync();
        ++pc.effects_;
        pc.m_.port_write(port, v);
        return true;
    }
    bool locate(const ops::Op& op, const ops::State& st, uint32_t& a) const {
        return operand_address(pc.emu_->x86, s, op, st, a);
    }
    bool locate_stack(const ops::State&, uint16_t offset, unsigned size, uint32_t& a) const {
        if ((uint64_t)offset + size - 1 > pc.emu_->x86.seg[ops::SS].limit) return false;
        a = base_of(ops::SS) + offset;
        return true;
    }
    // Plain RAM (above the tick, below video memory) straight from the
    // program's memory, as read_byte and write_byte would reach it.
    static bool plain(uint32_t a, unsigned size) { return a >= PLAIN_RAM_START && a + size <= VIDEO_START; }
    bool load(uint32_t a, unsigned size, uint32_t& v) const {
        v = 0;
        if (plain(a, size)) {
            std::memcpy(&v, &pc.ram_[a], size);
            return true;
        }
        for (unsigned b = 0; b < size; ++b) v |= (uint32_t)pc.read_byte((a + b) & ADDRESS_MASK) << (8 * b);
        return true;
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
    // The 32-bit near CALL and RET: the return address, four bytes on a
    // 16-bit stack that does not wrap, in plain RAM.
    uint32_t return_address_at(uint16_t sp, bool& plain_ram) const {
        const uint32_t a0 = base_of(ops::SS) + sp;
        plain_ram = true;
        for (unsigned b = 0; b < 4; ++b) {
            uint32_t a = (a0 + b) & ADDRESS_MASK;
            if (a >= VIDEO_START || (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4)) plain_ram = false;
        }
        return a0;
    }
    bool call(const ops::Op& op, ops::State& st) {
        const uint16_t sp = (uint16_t)st.r[4];
        if (sp < 4) return false;
        bool plain_ram;
        const uint32_t a0 = return_address_at((uint16_t)(sp - 4), plain_ram);
        if (!plain_ram) return false;
        const uint32_t back_to = (uint32_t)st.ip + op.len;
        for (unsigned b = 0; b < 4; ++b) {
            uint8_t& m = pc.ram_[(a0 + b) & ADDRESS_MASK];
            if (m != (uint8_t)(back_to >> (8 * b))) {
                m = (uint8_t)(back_to >> (8 * b));
                ++pc.effects_;
            }
        }
        st.ip = op.target;
        st.r[4] = (st.r[4] & 0xFFFF0000u) | (uint16_t)(sp - 4);
        return true;
    }
    bool ret(const ops::Op&, ops::State& st) {
        const uint16_t sp = (uint16_t)st.r[4];
        if (sp > 0xFFFC) return false;
        bool plain_ram;
        const uint32_t a0 = return_address_at(sp, plain_ram);
        if (!plain_ram) return false;
        uint32_t to = 0;
        for (unsigned b = 0; b < 4; ++b) to |= (uint32_t)pc.ram_[(a0 + b) & ADDRESS_MASK] << (8 * b);
        if (to > 0xFFFF) return false;
        st.ip = (uint16_t)to;
        st.r[4] = (st.r[4] & 0xFFFF0000u) | (uint16_t)(sp + 4);
        return true;
    }
};

// One pass of the loop at CS:IP carried out here, instruction by
// instruction, as the emulator would: every read of a port or of the
// machine's memory is made at its instruction's time, after the
// instructions before it are charged.  Past the loop's exit it goes on
// along the path to the next wait, never skipping an instruction.  It
// stops back at its first instruction (true), or at an instruction outside
// the ones it knows, at another loop's start, after MAX_PATH_STEPS
// instructions or before the slice's last instruction (false), with the
// registers and flags the instructions so far leave.
bool DosPc::carry_out_pass() {
    auto& x = emu_->x86;
    ops::State s = cpu_to_state();
    PathBus bus{*this, s};
    const bool back = run_pass(s, bus);
    if (bus.steps == 0) return false;
    state_to_cpu(s);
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
bool DosPc::answer_waits_in_bulk() {
    auto& x = emu_->x86;
    const uint32_t ip = x.R_EIP;
    const uint16_t cs = x.R_CS;
    for (unsigned idle = 0; idle < 4;) {
        Skip r = skip_quiet_passes();
        if (r == Skip::REFUSED) break;
        idle = r == Skip::DONE ? 0 : idle + 1;
        if (!carry_out_pass()) break;
    }
    return x.R_EIP != ip || x.R_CS != cs;
}

// At a jump: the path from it carried out here, as far as it goes (to the
// next wait, or an instruction the runner leaves to the emulator), and
// again while it comes back to the jump (a loop of the drawing or of the
// picture's encoding).  True when the processor is left at another
// instruction.
bool DosPc::follow_path_between_waits() {
    auto& x = emu_->x86;
    if (x.R_CR0 & 1) return false;  // real mode only
    const uint32_t ip = x.R_EIP;
    const uint16_t cs = x.R_CS;
    while (carry_out_pass()) {
    }
    return x.R_EIP != ip || x.R_CS != cs;
}

}  // namespace sim::dos
#endif
