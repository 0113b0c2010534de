// The endless-loop watch: a program that only repeats the same
// instructions, changing nothing a run can see, can only run into the time
// limit, so the clock is moved there at once.
#if LUMI_HAVE_X86EMU
#include <cstring>

#include "sim/dos/pc.h"

namespace sim::dos {

// The endless-loop watch.  From the end of a slice in which the program
// changed no memory and touched no port, service, tick or video memory,
// the registers are compared with those at its end before each
// instruction: when they come back with still no effect, the program
// is in a loop that repeats exactly, forever (nothing outside it can
// reach it: the simulated PC delivers no interrupt to the program), and
// only the time limit ends it.
DosPc::CpuState DosPc::cpu_state() const {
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

void DosPc::start_watch() {
    watching_ = true;
    watch_effects_ = effects_;
    watch_tsc_ = *tsc_;
    watch_eip_ = emu_->x86.R_EIP;
    watch_state_ = cpu_state();
}

int DosPc::watch() {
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
void DosPc::run_to_the_time_limit() {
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

}  // namespace sim::dos
#endif
