// The run of a DOS program on the emulated PC: the front door
// (run_dos_program), the run loop that drives the emulator slice by slice,
// and the check before every instruction that hands an instruction to the
// room that must see it first: the 386's rules, the loops answered in
// bulk, the path between waits, the endless-loop watch.
#include "sim/dos/dos_runner.h"

#include <cstdio>

#include "sim/dos_command_tail.h"

#if LUMI_HAVE_X86EMU
#include "sim/dos/pc.h"
#endif

namespace sim {

#if LUMI_HAVE_X86EMU

bool dos_runner_available() { return true; }

namespace dos {

namespace {

constexpr std::array<uint8_t, 256> opcode_kinds() {
    std::array<uint8_t, 256> t{};
    for (uint8_t b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[b] = PREFIX;
    for (uint8_t b : {0x9C, 0xF6, 0xF7, 0xD4}) t[b] = CHECKED;
    return t;
}
constexpr std::array<uint8_t, 256> fast_forward_kinds() {
    std::array<uint8_t, 256> t = opcode_kinds();
    for (unsigned b : {0xE4, 0xEC}) t[b] = LOOP_START;
    for (unsigned b = 0x48; b < 0x50; ++b) t[b] = LOOP_START;
    for (unsigned b = 0x70; b < 0x80; ++b) t[b] = PATH_START;
    for (unsigned b : {0xE9, 0xEB}) t[b] = PATH_START;
    return t;
}

}  // namespace

const std::array<uint8_t, 256> OPCODE_KIND = opcode_kinds();
const std::array<uint8_t, 256> OPCODE_KIND_FAST_FORWARD = fast_forward_kinds();

std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// The run loop: the emulator in slices, between them the time limit, the
// exit, a fault the code check found, and the start of the endless-loop
// watch.
void DosPc::execute() {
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

// Before every instruction.  The interrupt flag: the machine's tick
// counts only while it is set.  PUSHF as a 386 does it in real mode (the
// emulator clears the IOPL and NT bits, 12-14, in the pushed word, which
// makes the program's processor check take it for an 80286).  A divide
// that would fault is stopped before the emulator carries it out, since
// the emulator's own division would trap in the host: the run loop
// raises the processor's exception instead.  And the watch for an
// endless loop.
int DosPc::code_check(x86emu_t* emu) {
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
            if (kind == PLAIN || kind == PATH_START) return 0;
            if (kind != LOOP_START) return pc->check_before_instruction();
        }
        if (kind == PATH_START) {
            if (!pc->follow_path_between_waits()) return 0;
            continue;
        }
        if (kind != LOOP_START) return pc->check_before_instruction();
        // A loop carried out here may end at another instruction (the
        // one after the loop), which is looked at the same way.
        if (!pc->answer_waits_in_bulk()) return 0;
    }
}

}  // namespace dos

RunResult run_dos_program(Machine& machine, const std::string& path, const std::vector<std::string>& args) {
    std::vector<uint8_t> image;
    std::string problem;
    std::string tail = dos_command_tail(args);
    if (!read_dos_program(path, image, problem)) {
    } else if (tail.size() > DOS_TAIL_LIMIT) {
        problem = "the command tail is longer than 126 characters";
    }
    if (!problem.empty()) return machine.run_with([&] { machine.fail(problem); });
    dos::DosPc pc(machine, std::move(image), tail);
    return machine.run_with([&] { pc.execute(); });
}

#else  // no x86 emulator in this build

bool dos_runner_available() { return false; }

RunResult run_dos_program(Machine& machine, const std::string&, const std::vector<std::string>&) {
    return machine.run_with([&] { machine.fail("this build cannot run DOS programs (no x86 emulator)"); });
}

#endif

}  // namespace sim
