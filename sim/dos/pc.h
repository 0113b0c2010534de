// The emulated PC that runs a DOS program: one class, DosPc, whose parts
// live in the rooms of sim/dos/ (see dos_runner.h for the list).  It holds
// the emulator (libx86emu), the program's 1 MB of memory, the bookkeeping
// between the processor's instruction count and the machine's clock, and
// what each room keeps between calls.  The few functions on the path of
// every instruction and every memory access are inline here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <x86emu.h>

#include "sim/dos/dos_runner.h"
#include "sim/dos/instructions.h"
#include "sim/machine.h"

namespace sim::dos {

constexpr uint32_t ADDRESS_MASK = 0xFFFFF;  // the A20 gate is closed: addresses wrap at 1 MB
constexpr uint32_t TICK_ADDRESS = 0x46C;
// Below this the BIOS data area (with the tick) goes through the machine;
// from here to video memory is plain RAM.
constexpr uint32_t PLAIN_RAM_START = 0x500;
constexpr uint32_t VIDEO_START = 0xA0000;
constexpr uint32_t ROM_START = 0xC0000;
constexpr uint32_t ROM_END = 0xC8000;
// Instructions per call of the emulator: the time limit is checked between calls.
constexpr uint64_t SLICE = 1 << 20;

// DOS's own code: a segment below the program where the interrupt vectors
// of Ctrl-Break (1Bh), Ctrl-C (23h) and critical errors (24h) point at
// start, and where a handler that DOS calls returns to.  Each stub is an
// INT of a number the runner keeps for itself, recognised only in this
// segment.
constexpr uint16_t DOS_SEGMENT = 0x0060;
constexpr uint16_t STUB_BREAK = 0x00;         // default INT 1Bh: DOS notes the break
constexpr uint16_t STUB_CTRL_C = 0x04;        // default INT 23h: DOS ends the program
constexpr uint16_t STUB_CRITICAL = 0x08;      // default INT 24h: DOS's message, then Abort
constexpr uint16_t STUB_CTRL_C_DONE = 0x0C;   // an INT 23h handler returned
constexpr uint16_t STUB_CRITICAL_DONE = 0x10; // an INT 24h handler returned
constexpr uint16_t DEVICE_HEADER = 0x20;      // the drive's device header (BP:SI at INT 24h)
constexpr uint8_t INT_BREAK_NOTED = 0xF1, INT_CTRL_C_END = 0xF2, INT_CRITICAL_MESSAGE = 0xF3,
                  INT_CTRL_C_DONE = 0xF4, INT_CRITICAL_DONE = 0xF5;

// What the code check makes of an instruction's first byte: nothing, a
// prefix (the check looks at the byte after it), or PUSHF, DIV/IDIV (F6h,
// F7h) and AAM, which it must see before the emulator carries them out.
// With fast-forwarding on, IN AL (E4h, ECh) and DEC of a register (48h-4Fh)
// may start a loop that is answered in bulk, and a jump (short, near or
// conditional) a path between waits that the runner carries out itself.
enum OpcodeKind : uint8_t { PLAIN, PREFIX, CHECKED, LOOP_START, PATH_START };
extern const std::array<uint8_t, 256> OPCODE_KIND;
extern const std::array<uint8_t, 256> OPCODE_KIND_FAST_FORWARD;

// Four hex digits and the like, for messages.
std::string hex(unsigned value, int digits);
// The name of processor exception `n` (processor_rules.cpp).
const char* fault_name(uint8_t n);

// The most instructions a pass of a loop answered in bulk may hold.
constexpr unsigned MAX_PASS = 48;
// Instructions one path between waits carries out at most before it hands back.
constexpr unsigned MAX_PATH_STEPS = 4096;

// An instruction decoded once at a linear address, checked against the
// code bytes (as two masked words) and the IP it was decoded at.  Entries
// never move, so that a pass may hold on to them.
struct LoopEntry {
    bool ok = false;
    uint16_t ip = 0;
    uint32_t version = 0;  // counts the decodes, so that a verdict on the loop sees a change of its code
    uint64_t lo = 0, hi = 0, lo_mask = 0, hi_mask = 0;
    ops::Op op{};
};

// What one pass of a loop did, as the counted pass works it out.
struct Pass {
    unsigned count = 0;                       // instructions
    const ops::Op* ops[MAX_PASS];
    picos bus = 0;                            // time of its port and tick reads
    bool card = false, ticks = false;         // it read the card's status; port 61h or the tick
    // For each jump, the instructions of the pass that last wrote the
    // flags it reads (a bit per instruction).
    uint64_t sources[MAX_PASS];
    // For each flag, the instruction of the pass that wrote it last (or -1).
    int8_t flag_writer[12];
};

// What the reads of a loop return while it is answered in bulk.
struct Reads {
    bool card_asked = false;
    uint8_t card_status = 0;
    picos card_quiet = 0;
    // The bytes read from memory (plain RAM or the tick) and port 61h.
    bool latch_read = false;
    uint8_t latch = 0;
    bool memory_overflow = false;
    uint8_t memory_count = 0;
    uint32_t memory_address[16];
    uint8_t memory_value[16];
};

// A loop found fit for bulk answers, remembered by the address of its
// first instruction so that a wait whose loop was worked out before goes
// straight to skipping (see loop_recognition.cpp).
struct LoopVerdict {
    uint16_t sel[6];
    uint32_t base[6], limit[6];
    uint32_t key_mask[8], key_value[8];    // register bytes read before written
    uint32_t out_mask[8], out_value[8];    // register bytes the passes write, as the second leaves them
    uint32_t flags_mask = 0, flags_value = 0;
    uint16_t out_sreg[6];
    bool card = false;
    uint8_t card_status = 0;
    bool latch_read = false;
    uint8_t latch = 0;
    uint8_t memory_count = 0;
    uint32_t memory_address[16];
    uint8_t memory_value[16];
    unsigned count = 0;
    picos bus1 = 0, bus2 = 0;
    bool card1 = false, ticks1 = false, card2 = false, ticks2 = false;
    int8_t flag_writer[12];
    int counter = -1;
    const ops::Op* step = nullptr;
    unsigned step_index = 0;
    bool counted = false, zero_a = false, zero_b = false;
    uint32_t code_address[MAX_PASS];
    uint16_t code_ip[MAX_PASS];
    const LoopEntry* code_entry[MAX_PASS];
    uint32_t code_version[MAX_PASS];
};

// The two passes of a loop worked out from its registers at hand (s0):
// the state after the first (a) and the second (b), and which register,
// if any, is the loop's counter and which instruction steps it.
struct LoopPasses {
    ops::State a, b;
    Pass p1, p2;
    int counter = -1;
    const ops::Op* step = nullptr;
    unsigned step_index = 0;
    bool counted = false;  // a JE/JNE ends the loop when the counter comes to zero
};

// Why a loop was answered in bulk or not (loop_recognition.cpp).
enum class LoopReason : uint8_t;

// One DOS program on one machine.
class DosPc {
public:
    // Loads the program (loader.cpp).
    DosPc(Machine& machine, std::vector<uint8_t> image, const std::string& tail);
    ~DosPc();
    DosPc(const DosPc&) = delete;
    DosPc& operator=(const DosPc&) = delete;

    // Runs the program to its exit, which leaves through Machine::exit or
    // Machine::fail (runner.cpp).  Nothing here needs unwinding.
    [[noreturn]] void execute();

    // The interrupt vector `n` (segment << 16 | offset) as the program's
    // memory holds it (breaks.cpp).
    uint32_t vector(uint8_t n) const {
        const uint8_t* v = &ram_[n * 4u];
        return (uint32_t)(v[0] | v[1] << 8) | (uint32_t)(v[2] | v[3] << 8) << 16;  // offset, segment << 16
    }

private:
    // --- The run loop and the check before every instruction (runner.cpp)
    static int code_check(x86emu_t* emu);

    // --- The bus (bus.cpp) ------------------------------------------------
    // Charges the instructions carried out since the last bus access.
    void sync() {
        uint64_t n = *tsc_;
        if (n != synced_) {
            m_.advance((n - synced_) * instruction_);
            synced_ = n;
        }
    }
    std::string where() const;
    static unsigned memio(x86emu_t* emu, u32 addr, u32* val, unsigned type);
    unsigned memio_slow(u32 addr, u32* val, unsigned type);
    static bool machine_memory(uint32_t a) {
        return (a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) || (a >= VIDEO_START && a < ROM_END);
    }
    uint8_t read_byte(uint32_t a);
    void write_byte(uint32_t a, uint8_t value);
    uint8_t peek(uint32_t a);
    uint8_t code_byte(uint32_t a) {
        a &= ADDRESS_MASK;
        return a - PLAIN_RAM_START < VIDEO_START - PLAIN_RAM_START ? ram_[a] : peek(a);
    }
    void push(uint16_t word);
    // Guest memory as the services see it.
    static uint32_t linear(uint16_t segment, uint16_t offset) { return ((uint32_t)segment * 16 + offset) & ADDRESS_MASK; }
    uint8_t guest_byte(uint16_t segment, uint16_t offset) { return read_byte(linear(segment, offset)); }
    std::vector<uint8_t>& guest_bytes(uint16_t segment, uint16_t offset, uint32_t count);
    void put_guest_bytes(uint16_t segment, uint16_t offset, const uint8_t* bytes, uint32_t count);
    const char* asciiz(uint16_t segment, uint16_t offset, int which = 0);
    uint32_t reg32(unsigned i) const {
        const auto& x = emu_->x86;
        switch (i & 7) {
        case 0: return x.R_EAX;
        case 1: return x.R_ECX;
        case 2: return x.R_EDX;
        case 3: return x.R_EBX;
        case 4: return x.R_ESP;
        case 5: return x.R_EBP;
        case 6: return x.R_ESI;
        default: return x.R_EDI;
        }
    }
    uint8_t reg8(unsigned i) const { return i < 4 ? (uint8_t)reg32(i) : (uint8_t)(reg32(i - 4) >> 8); }
    void set_reg32(unsigned i, uint32_t v) {
        auto& x = emu_->x86;
        switch (i & 7) {
        case 0: x.R_EAX = v; break;
        case 1: x.R_ECX = v; break;
        case 2: x.R_EDX = v; break;
        case 3: x.R_EBX = v; break;
        case 4: x.R_ESP = v; break;
        case 5: x.R_EBP = v; break;
        case 6: x.R_ESI = v; break;
        default: x.R_EDI = v; break;
        }
    }

    // --- The 386's rules the emulator lacks (processor_rules.cpp) ---------
    [[gnu::noinline]] void interrupt_flag_changed();
    [[gnu::noinline]] int check_before_instruction();
    int check_instruction();
    int check_repeated_string(uint8_t op, bool op32, int segment, uint8_t repeat);
    int finish_repeated_string();
    bool divide_overflows(unsigned size, bool signed_divide, uint32_t divisor) const;
    void raise_exception(uint8_t n);

    // --- The instructions carried out here: their decodes (executor.h) ----
    static uint64_t word_at(const uint8_t* p) {
        uint64_t w;
        __builtin_memcpy(&w, p, 8);
        return w;
    }
    // The instruction at linear address `a` (IP `ip`), decoded once; null
    // for one outside the instructions carried out here or not in plain
    // RAM.  The last one seen there when its bytes and IP are the same
    // (inline, the common case), else looked up or decoded.
    [[gnu::always_inline]] const ops::Op* loop_op(uint32_t a, uint16_t ip) {
        if (a < PLAIN_RAM_START || a + 16 > VIDEO_START) return nullptr;
        const auto& [slot_address, slot_entry] = loop_recent_[(a * 0x9E3779B1u) >> 22];
        if (slot_address == a) {
            const LoopEntry* e = slot_entry;
            const uint8_t* code = &ram_[a];
            if ((word_at(code) & e->lo_mask) == e->lo && (word_at(code + 8) & e->hi_mask) == e->hi && e->ip == ip)
                return e->ok ? &e->op : nullptr;
        }
        return loop_op_slow(a, ip);
    }
    [[gnu::noinline]] const ops::Op* loop_op_slow(uint32_t a, uint16_t ip);
    static const LoopEntry* entry_of(const ops::Op* op) {
        return reinterpret_cast<const LoopEntry*>(reinterpret_cast<const char*>(op) - offsetof(LoopEntry, op));
    }
    ops::State cpu_to_state() const;
    void state_to_cpu(const ops::State& s);
    // The one interpreter: the instructions from s.ip on, each through
    // `bus`, until they come back to s.ip (true) or the bus or an
    // instruction stops them (false).
    template <class Bus>
    bool run_pass(ops::State& s, Bus& bus);

    // --- The loops answered in bulk (loop_recognition.cpp) ----------------
    // What the code check does after a look at a loop: nothing more here
    // (REFUSED), the next pass for real (NONE), or that after skipping (DONE).
    enum class Skip { REFUSED, NONE, DONE };
    struct CountBus;
    Skip skip_quiet_passes();
    LoopReason answer_loop_in_bulk(uint32_t at);
    LoopReason work_out_passes(const ops::State& s0, Reads& reads, LoopPasses& lp);
    bool count_pass(ops::State& s, Pass& p, Reads& reads);
    void remember_verdict(uint32_t at, const ops::State& s0, const Reads& reads, const LoopPasses& lp);
    bool verdict_holds(uint32_t at, const ops::State& s0, Reads& reads, LoopPasses& lp);
    // The check of a bulk answer against its passes one by one (bulk_check.cpp).
    struct CheckBus;
    void check_bulk_answer(uint32_t at, const ops::State& s0, const Reads& reads, picos now, uint64_t passes,
                           const ops::State& end, uint64_t instructions, picos bus);

    // --- The path between waits (between_waits.cpp) -----------------------
    struct PathBus;
    bool carry_out_pass();
    [[gnu::noinline]] bool answer_waits_in_bulk();
    [[gnu::noinline]] bool follow_path_between_waits();

    // --- The endless-loop watch (endless_loop_watch.cpp) ------------------
    using CpuState = std::array<uint8_t, sizeof(x86emu_regs_t::gen) + sizeof(x86emu_regs_t::spc) + sizeof(x86emu_regs_t::seg) +
                                             sizeof(x86emu_regs_t::crx) + sizeof(x86emu_regs_t::drx) + sizeof(x86emu_regs_t::sse)>;
    CpuState cpu_state() const;
    void start_watch();
    int watch();
    [[noreturn]] void run_to_the_time_limit();

    // --- DOS and the BIOS (dos_services.cpp, bios_services.cpp) -----------
    static int intr(x86emu_t* emu, u8 num, unsigned type);
    void set_carry(bool failed);
    void set_result(int16_t result);
    void dos();
    void video_bios();
    void keyboard_bios();

    // --- Breaks and critical errors (breaks.cpp) --------------------------
    void set_vector(uint8_t n, uint16_t segment, uint16_t offset);
    void push16(uint16_t value);
    void jump(uint16_t segment, uint16_t offset);
    void call_vector(uint8_t n, uint16_t return_ip);
    void terminate_by_dos();
    uint16_t instruction_ip() const { return (uint16_t)emu_->x86.saved_eip; }
    bool ctrl_break_ahead();
    bool keyboard_interrupts();
    bool dos_interrupts();
    bool raise_critical(uint8_t error, bool write);
    void dos_stub(uint8_t n);

    // Breaks and critical errors.
    struct Saved {
        uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags, cs, ip_after, ip_at;
    };
    Saved critical_saved_{};
    uint16_t critical_sp_ = 0;
    uint16_t ctrl_c_sp_ = 0, ctrl_c_cs_ = 0, ctrl_c_ip_ = 0;
    bool break_noted_ = false;
    uint64_t break_raised_for_ = 0;

    // The services' copies of guest memory go into the DosPc's own buffers,
    // not into locals: a run may end inside a service (the program's exit,
    // a failure, the time limit), and a run's end runs no destructor (see
    // Machine, sim/machine.h).
    std::vector<uint8_t> service_bytes_;
    std::string service_names_[2];
    std::string service_text_;  // a string printed by INT 21h AH=09h

    Machine& m_;
    picos instruction_;
    std::vector<uint8_t> ram_;
    x86emu_t* emu_ = nullptr;
    uint64_t* tsc_ = nullptr;
    uint64_t synced_ = 0;
    bool interrupts_ = true;
    int exit_code_ = -1;
    int fault_ = -1;  // an exception the code check found before its instruction
    // The passes of a REP string instruction held back past a segment limit.
    uint32_t held_passes_ = 0;
    uint8_t held_fault_ = 0, held_compare_ = 0;
    uint16_t held_cs_ = 0;
    uint32_t held_ip_ = 0;
    // The endless-loop watch.
    uint64_t effects_ = 0;
    bool watching_ = false;
    bool endless_ = false;
    uint64_t watch_effects_ = 0, watch_tsc_ = 0;
    uint32_t watch_eip_ = 0;
    CpuState watch_state_{};
    // Loops answered in bulk: the opcode kinds of the code check, the
    // instructions decoded so far (by linear address, with their bytes),
    // and for each address the attempts in a row that found no such loop
    // there (from 16 on it is not tried again).
    const uint8_t* kinds_ = OPCODE_KIND.data();
    std::deque<LoopEntry> loop_entries_;
    std::vector<uint32_t> loop_op_index_;  // by linear address: 1 + the index in loop_entries_, or 0
    std::array<std::pair<uint32_t, LoopEntry*>, 1024> loop_recent_{};
    std::vector<uint8_t> loop_misses_;
    std::unordered_map<uint32_t, LoopVerdict> loop_verdicts_;  // by the linear address of a loop's first instruction
};

// The counters of the last run on this thread (loader.cpp).
extern thread_local uint64_t instructions_executed;
extern thread_local uint32_t vectors_after_run[256];
extern thread_local uint64_t instructions_skipped;
extern thread_local uint64_t instructions_fast_forwarded;

}  // namespace sim::dos
