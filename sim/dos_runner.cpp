#include "sim/dos_runner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if LUMI_HAVE_X86EMU
#include <x86emu.h>
#endif

namespace sim {

namespace {

thread_local uint64_t instructions_executed = 0;
thread_local uint32_t vectors_after_run[256];

}  // namespace

uint64_t dos_instructions_executed() { return instructions_executed; }
uint32_t dos_vector_after_run(uint8_t number) { return vectors_after_run[number]; }

#if LUMI_HAVE_X86EMU

bool dos_runner_available() { return true; }

namespace {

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
// DOS's answer to a call whose critical error the handler failed.
constexpr uint16_t DOS_ERROR_FAIL_ON_INT24 = 0x53;

const char* fault_name(uint8_t n) {
    switch (n) {
    case 0x00: return "divide error";
    case 0x01: return "debug";
    case 0x03: return "breakpoint";
    case 0x04: return "overflow";
    case 0x05: return "bound range";
    case 0x06: return "invalid opcode";
    case 0x07: return "coprocessor not available";
    case 0x08: return "double fault";
    case 0x0A: return "invalid TSS";
    case 0x0B: return "segment not present";
    case 0x0C: return "stack fault";
    case 0x0D: return "general protection";
    case 0x0E: return "page fault";
    default: return "exception";
    }
}

std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// One DOS program on one machine: the processor, the program's memory and
// the bookkeeping between the processor's instruction count and the
// machine's clock.
class DosPc {
public:
    DosPc(Machine& machine, std::vector<uint8_t> image, const std::string& tail)
        : m_(machine), instruction_(machine.config().cpu.instruction), ram_(0x110000 + 0x10000, 0) {
        emu_ = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
        emu_->_private = this;
        x86emu_set_memio_handler(emu_, &DosPc::memio);
        x86emu_set_intr_handler(emu_, &DosPc::intr);
        x86emu_set_code_handler(emu_, &DosPc::code_check);
        tsc_ = &emu_->x86.R_TSC;
        synced_ = *tsc_;

        // The program segment prefix: INT 20h at 0, the top of memory at 2,
        // the command tail at 80h ended by CR.
        uint8_t* psp = &ram_[(uint32_t)DOS_LOAD_SEGMENT * 16];
        psp[0] = 0xCD;
        psp[1] = 0x20;
        psp[2] = (uint8_t)DOS_MEMORY_TOP;
        psp[3] = (uint8_t)(DOS_MEMORY_TOP >> 8);
        psp[0x80] = (uint8_t)tail.size();
        std::memcpy(psp + 0x81, tail.data(), tail.size());
        psp[0x81 + tail.size()] = '\r';
        std::memcpy(psp + 0x100, image.data(), image.size());
        // The stack: SP = FFFEh with a 0 word on it, so a near return reaches INT 20h.
        psp[0xFFFE] = 0;
        psp[0xFFFF] = 0;

        // DOS's stubs and the vectors that point at them.
        const uint8_t stubs[][4] = {{0xCD, INT_BREAK_NOTED, 0xCF, 0}, {0xCD, INT_CTRL_C_END, 0xCF, 0},
                                    {0xCD, INT_CRITICAL_MESSAGE, 0xCF, 0}, {0xCD, INT_CTRL_C_DONE, 0, 0},
                                    {0xCD, INT_CRITICAL_DONE, 0, 0}};
        std::memcpy(&ram_[(uint32_t)DOS_SEGMENT * 16], stubs, sizeof stubs);
        set_vector(0x1B, DOS_SEGMENT, STUB_BREAK);
        set_vector(0x23, DOS_SEGMENT, STUB_CTRL_C);
        set_vector(0x24, DOS_SEGMENT, STUB_CRITICAL);

        for (sel_t* s : {emu_->x86.R_CS_SEL, emu_->x86.R_DS_SEL, emu_->x86.R_ES_SEL, emu_->x86.R_SS_SEL})
            x86emu_set_seg_register(emu_, s, DOS_LOAD_SEGMENT);
        x86emu_set_seg_register(emu_, emu_->x86.R_FS_SEL, 0);
        x86emu_set_seg_register(emu_, emu_->x86.R_GS_SEL, 0);
        emu_->x86.R_EIP = 0x100;
        emu_->x86.R_ESP = 0xFFFE;
        emu_->x86.R_EFLG = F_IF | F_ALWAYS_ON;  // DOS starts a program with interrupts enabled
        interrupts_ = m_.interrupts_enabled();
    }

    ~DosPc() {
        instructions_executed = *tsc_;
        for (unsigned n = 0; n < 256; ++n) vectors_after_run[n] = vector((uint8_t)n);
        x86emu_done(emu_);
    }

    DosPc(const DosPc&) = delete;
    DosPc& operator=(const DosPc&) = delete;

    // Runs the program to its exit, which leaves through Machine::exit or
    // Machine::fail.  Nothing here needs unwinding.
    [[noreturn]] void execute() {
        for (;;) {
            emu_->max_instr = *tsc_ + SLICE;
            unsigned stop = x86emu_run(emu_, X86EMU_RUN_MAX_INSTR);
            instructions_executed = *tsc_;
            sync();
            if (exit_code_ >= 0) m_.exit((uint8_t)exit_code_);
            if (stop & X86EMU_RUN_MAX_INSTR) continue;
            m_.fail("the DOS program halted the processor at " + where());
        }
    }

private:
    // Charges the instructions carried out since the last bus access.
    void sync() {
        uint64_t n = *tsc_;
        if (n != synced_) {
            m_.advance((n - synced_) * instruction_);
            synced_ = n;
        }
    }

    std::string where() const {
        return hex(emu_->x86.saved_cs, 4) + ":" + hex(emu_->x86.saved_eip, 4);
    }

    uint8_t* at(uint16_t segment, uint16_t offset) { return &ram_[(uint32_t)segment * 16 + offset]; }
    std::string asciiz(uint16_t segment, uint16_t offset) {
        const char* p = (const char*)at(segment, offset);
        return std::string(p, strnlen(p, 128));
    }

    // Memory and ports.  Plain RAM is read and written here at no cost; the
    // BIOS data area, video memory and the ROM are the machine's.
    static unsigned memio(x86emu_t* emu, u32 addr, u32* val, unsigned type) {
        DosPc* pc = static_cast<DosPc*>(emu->_private);
        unsigned kind = type & ~0xFFu;
        if (kind <= X86EMU_MEMIO_X && addr - PLAIN_RAM_START < VIDEO_START - PLAIN_RAM_START - 3) {
            uint8_t* p = &pc->ram_[addr];
            switch (type & 0xFF) {
            case X86EMU_MEMIO_16:
                if (kind == X86EMU_MEMIO_W) {
                    uint16_t v = (uint16_t)*val;
                    std::memcpy(p, &v, 2);
                } else {
                    uint16_t v;
                    std::memcpy(&v, p, 2);
                    *val = v;
                }
                return 0;
            case X86EMU_MEMIO_32:
                if (kind == X86EMU_MEMIO_W) std::memcpy(p, val, 4);
                else std::memcpy(val, p, 4);
                return 0;
            default:
                if (kind == X86EMU_MEMIO_W) *p = (uint8_t)*val;
                else *val = *p;
                return 0;
            }
        }
        return pc->memio_slow(addr, val, type);
    }

    unsigned memio_slow(u32 addr, u32* val, unsigned type) {
        unsigned kind = type & ~0xFFu;
        unsigned size = (type & 0xFF) == X86EMU_MEMIO_16 ? 2 : (type & 0xFF) == X86EMU_MEMIO_32 ? 4 : 1;
        if (kind == X86EMU_MEMIO_I) {
            // A wide access to an 8-bit device is split by the bus: the low
            // byte from the port, the next from the port + 1.
            sync();
            uint32_t v = 0;
            for (unsigned i = 0; i < size; ++i) v |= (uint32_t)m_.port_read((uint16_t)(addr + i)) << (8 * i);
            *val = v;
            return 0;
        }
        if (kind == X86EMU_MEMIO_O) {
            sync();
            for (unsigned i = 0; i < size; ++i) m_.port_write((uint16_t)(addr + i), (uint8_t)(*val >> (8 * i)));
            return 0;
        }
        uint32_t v = kind == X86EMU_MEMIO_W ? *val : 0;
        for (unsigned i = 0; i < size; ++i) {
            uint32_t a = (addr + i) & ADDRESS_MASK;
            if (kind == X86EMU_MEMIO_W) write_byte(a, (uint8_t)(v >> (8 * i)));
            else v |= (uint32_t)read_byte(a) << (8 * i);
        }
        if (kind != X86EMU_MEMIO_W) *val = v;
        return 0;
    }

    uint8_t read_byte(uint32_t a) {
        if ((a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) || (a >= VIDEO_START && a < ROM_END)) {
            sync();
            return m_.mem_read((uint16_t)(a >> 4), (uint16_t)(a & 15));
        }
        if (a >= ROM_END) return 0xFF;  // nothing answers above the video ROM
        return ram_[a];
    }

    void write_byte(uint32_t a, uint8_t value) {
        if ((a >= TICK_ADDRESS && a < TICK_ADDRESS + 4) || (a >= VIDEO_START && a < ROM_START)) {
            sync();
            m_.mem_write((uint16_t)(a >> 4), (uint16_t)(a & 15), value);
            return;
        }
        if (a < VIDEO_START) ram_[a] = value;  // the ROM and the empty space above ignore writes
    }

    // Before every instruction.  The interrupt flag: the machine's tick
    // counts only while it is set.  And PUSHF as a 386 does it in real mode:
    // the emulator clears the IOPL and NT bits (12-14) in the pushed word,
    // which makes the program's processor check take it for an 80286.
    static int code_check(x86emu_t* emu) {
        DosPc* pc = static_cast<DosPc*>(emu->_private);
        auto& x = emu->x86;
        bool on = (x.R_EFLG & F_IF) != 0;
        if (on != pc->interrupts_) {
            pc->interrupts_ = on;
            pc->sync();
            pc->m_.set_interrupts(on);
        }
        while (pc->ram_[(x.R_CS_BASE + x.R_IP) & ADDRESS_MASK] == 0x9C) {
            uint16_t flags = (uint16_t)((x.R_FLG & 0x7FD5) | F_ALWAYS_ON);
            x.R_SP = (uint16_t)(x.R_SP - 2);
            uint8_t* top = &pc->ram_[(x.R_SS_BASE + x.R_SP) & ADDRESS_MASK];
            top[0] = (uint8_t)flags;
            top[1] = (uint8_t)(flags >> 8);
            x.R_IP = (uint16_t)(x.R_IP + 1);
            ++*pc->tsc_;
        }
        return 0;
    }

    // INT n: the BIOS video and keyboard services and DOS; anything else,
    // and every processor exception, ends the run.
    static int intr(x86emu_t* emu, u8 num, unsigned type) {
        DosPc* pc = static_cast<DosPc*>(emu->_private);
        // The emulator raises some exceptions (the divide error) as if by
        // INT n: an INT instruction is there only for a software interrupt.
        uint32_t at = ((uint32_t)emu->x86.saved_cs * 16 + emu->x86.saved_eip) & ADDRESS_MASK;
        bool instruction = pc->ram_[at] == 0xCD && pc->ram_[at + 1] == num;
        if ((type & 0xFF) != INTR_TYPE_SOFT || (num < 0x10 && !instruction)) {
            pc->m_.fail("processor fault: exception " + hex(num, 2) + "h (" + fault_name(num) + ") at " + pc->where());
        }
        pc->sync();
        if (num == 0x1B || num == 0x23 || num == 0x24) {
            // The program raises one itself: through its vector, as the processor does.
            pc->call_vector(num, (uint16_t)emu->x86.R_IP);
            return 1;
        }
        if (num >= INT_BREAK_NOTED && num <= INT_CRITICAL_DONE && emu->x86.saved_cs == DOS_SEGMENT) {
            pc->dos_stub(num);
            return 1;
        }
        switch (num) {
        case 0x10: pc->video_bios(); break;
        case 0x16:
            if (pc->keyboard_interrupts()) break;
            pc->keyboard_bios();
            break;
        case 0x20:
            pc->exit_code_ = 0;
            x86emu_stop(emu);
            break;
        case 0x21:
            if (pc->dos_interrupts()) break;
            pc->dos();
            break;
        default:
            pc->m_.fail("unhandled interrupt INT " + hex(num, 2) + "h at " + pc->where());
        }
        return 1;
    }

    void set_carry(bool failed) {
        if (failed) emu_->x86.R_EFLG |= F_CF;
        else emu_->x86.R_EFLG &= ~(u32)F_CF;
    }

    // A result of the machine's DOS: 0, or the negated error code, which
    // DOS returns in AX with the carry set.
    void set_result(int16_t result) {
        set_carry(result < 0);
        if (result < 0) emu_->x86.R_AX = (uint16_t)-result;
    }

    void video_bios() {
        auto& x = emu_->x86;
        video_regs r;
        r.ax = x.R_AX;
        r.bx = x.R_BX;
        r.cx = x.R_CX;
        r.dx = x.R_DX;
        r.buffer = at(x.R_ES, x.R_DX);  // ES:DX, for the palette and DAC block calls
        m_.int10(r);
        x.R_AX = r.ax;
        x.R_BX = r.bx;
        x.R_CX = r.cx;
        x.R_DX = r.dx;
    }

    void keyboard_bios() {
        auto& x = emu_->x86;
        switch (x.R_AH) {
        case 0x00: {  // wait for a key: AL the character, AH the scan code
            uint8_t code = m_.key_read();
            uint8_t scan = code == 0 ? m_.key_read() : 0;  // an extended key: its scan code follows
            x.R_AX = (uint16_t)(scan << 8 | code);
            break;
        }
        case 0x01:  // key waiting: ZF clear when there is one, AX the key (not taken)
            if (m_.key_ready()) {
                x.R_EFLG &= ~(u32)F_ZF;
                int code = m_.key_peek(0);
                int scan = code == 0 ? m_.key_peek(1) : 0;
                x.R_AX = (uint16_t)((scan < 0 ? 0 : scan) << 8 | (code < 0 ? 0 : code));
            } else {
                x.R_EFLG |= F_ZF;
            }
            break;
        default:
            m_.fail("unhandled keyboard call INT 16h AH=" + hex(x.R_AH, 2) + "h at " + where());
        }
    }

    void dos() {
        auto& x = emu_->x86;
        switch (x.R_AH) {
        case 0x02: {  // one character to standard output
            char c = (char)x.R_DL;
            m_.console_write(&c, 1);
            break;
        }
        case 0x09: {  // a string ended by '$'
            const char* p = (const char*)at(x.R_DS, x.R_DX);
            m_.console_write(p, strcspn(p, "$"));
            break;
        }
        case 0x25:  // set the vector AL to DS:DX
            set_vector(x.R_AL, x.R_DS, x.R_DX);
            break;
        case 0x35: {  // the vector AL in ES:BX
            uint32_t v = vector(x.R_AL);
            x.R_BX = (uint16_t)v;
            x86emu_set_seg_register(emu_, x.R_ES_SEL, (uint16_t)(v >> 16));
            break;
        }
        case 0x3C:    // create or truncate a file
        case 0x5B: {  // create a new file: fails when the name exists
            std::string name = asciiz(x.R_DS, x.R_DX);
            int16_t handle = x.R_AH == 0x3C ? m_.file_create(name.c_str()) : m_.file_create_new(name.c_str());
            set_carry(handle < 0);
            x.R_AX = handle < 0 ? (uint16_t)-handle : (uint16_t)handle;
            break;
        }
        case 0x3E:  // close
            set_result(m_.file_close((int16_t)x.R_BX));
            break;
        case 0x40: {  // write CX bytes from DS:DX; handles 1 and 2 are the console
            const uint8_t* p = at(x.R_DS, x.R_DX);
            if (x.R_BX == 1 || x.R_BX == 2) {
                m_.console_write((const char*)p, x.R_CX);
                x.R_AX = x.R_CX;
            } else {
                x.R_AX = m_.file_write((int16_t)x.R_BX, p, x.R_CX);
            }
            set_carry(false);
            break;
        }
        case 0x41:  // delete
            set_result(m_.file_delete(asciiz(x.R_DS, x.R_DX).c_str()));
            break;
        case 0x43: {  // AL=0: the attributes in CX
            if (x.R_AL != 0) m_.fail("unhandled DOS call INT 21h AX=" + hex(x.R_AX, 4) + "h at " + where());
            int16_t attributes = m_.file_attributes(asciiz(x.R_DS, x.R_DX).c_str());
            set_result(attributes < 0 ? attributes : 0);
            if (attributes >= 0) x.R_CX = (uint16_t)attributes;
            break;
        }
        case 0x56:  // rename DS:DX to ES:DI
            set_result(m_.file_rename(asciiz(x.R_DS, x.R_DX).c_str(), asciiz(x.R_ES, x.R_DI).c_str()));
            break;
        case 0x4C:  // exit with AL
            exit_code_ = x.R_AL;
            x86emu_stop(emu_);
            break;
        default:
            m_.fail("unhandled DOS call INT 21h AH=" + hex(x.R_AH, 2) + "h at " + where());
        }
    }

    // --- DOS's interrupts: Ctrl-Break, Ctrl-C and critical errors --------
    //
    // The vectors live in guest RAM at 0000:0000h, so a program sets them
    // with INT 21h AH=25h (or by writing the table) and the processor's INT
    // reaches them.  Ctrl-Break is the BIOS's: when the next key of the
    // script is the word 0000h (the bytes 00h 00h, what the BIOS stores for
    // Ctrl-Break) and interrupts are enabled, INT 1Bh is raised just before
    // the next INT 16h or INT 21h instruction, which runs again once the
    // handler returns.  DOS's own INT 1Bh handler notes the break for the
    // next console call.  Ctrl-C is DOS's: a console call (AH=01h-0Ch, or
    // 40h on handle 1 or 2) that finds the key 03h next, or a noted break,
    // takes the key, echoes "^C" and raises INT 23h; an IRET or a RETF with
    // the carry clear goes on with the call, a RETF with the carry set ends
    // the program, and so does DOS's default handler.  A faulty drive
    // raises INT 24h from the call that reaches it, with DOS's stack frame
    // and registers; the handler answers Fail (the call returns error 53h),
    // Retry (the call runs again) or Abort (the program ends at once);
    // Ignore is not offered and counts as Fail.  DOS's default answer,
    // after its message, is Abort.  A program ended by DOS this way exits
    // with code 0, no cleanup of its own having run.

    uint32_t vector(uint8_t n) const {
        const uint8_t* v = &ram_[n * 4u];
        return (uint32_t)(v[0] | v[1] << 8) | (uint32_t)(v[2] | v[3] << 8) << 16;  // offset, segment << 16
    }
    void set_vector(uint8_t n, uint16_t segment, uint16_t offset) {
        uint8_t* v = &ram_[n * 4u];
        v[0] = (uint8_t)offset;
        v[1] = (uint8_t)(offset >> 8);
        v[2] = (uint8_t)segment;
        v[3] = (uint8_t)(segment >> 8);
    }
    void push16(uint16_t value) {
        auto& x = emu_->x86;
        x.R_SP = (uint16_t)(x.R_SP - 2);
        uint32_t a = x.R_SS_BASE + x.R_SP;
        ram_[a & ADDRESS_MASK] = (uint8_t)value;
        ram_[(a + 1) & ADDRESS_MASK] = (uint8_t)(value >> 8);
    }
    void jump(uint16_t segment, uint16_t offset) {
        x86emu_set_seg_register(emu_, emu_->x86.R_CS_SEL, segment);
        emu_->x86.R_EIP = offset;
    }
    // An interrupt through the vector table, returning to `return_ip` in
    // the current code segment: the processor's INT.
    void call_vector(uint8_t n, uint16_t return_ip) {
        auto& x = emu_->x86;
        push16((uint16_t)x.R_FLG);
        push16(x.R_CS);
        push16(return_ip);
        x.R_EFLG &= ~(u32)(F_IF | F_TF);
        uint32_t v = vector(n);
        jump((uint16_t)(v >> 16), (uint16_t)v);
    }
    void terminate_by_dos() {
        exit_code_ = 0;
        x86emu_stop(emu_);
    }
    uint16_t instruction_ip() const { return (uint16_t)emu_->x86.saved_eip; }

    // A Ctrl-Break waiting at the head of the keys, not yet raised.
    bool ctrl_break_ahead() {
        if (!(emu_->x86.R_EFLG & F_IF) || m_.key_peek(0) != 0 || m_.key_peek(1) != 0) return false;
        if (break_raised_for_ == m_.keys_taken() + 1) return false;
        break_raised_for_ = m_.keys_taken() + 1;
        return true;
    }

    // Before INT 16h: true when an interrupt was raised instead.
    bool keyboard_interrupts() {
        if (!ctrl_break_ahead()) return false;
        call_vector(0x1B, instruction_ip());
        return true;
    }

    // Before INT 21h: true when an interrupt was raised instead of the call.
    bool dos_interrupts() {
        auto& x = emu_->x86;
        uint8_t ah = x.R_AH;
        const MachineConfig& c = m_.config();
        if (ctrl_break_ahead()) {
            call_vector(0x1B, instruction_ip());
            return true;
        }
        // Keys typed during this call: a Ctrl-Break among them interrupts
        // the program at its next INT 16h or 21h.
        if (!late_keys_pushed_ && c.late_keys_at_call > 0 && ah == c.late_keys_function &&
            ++late_keys_calls_ == c.late_keys_at_call) {
            late_keys_pushed_ = true;
            m_.push_keys(c.late_keys);
        }
        bool console = (ah >= 0x01 && ah <= 0x0C) || (ah == 0x40 && (x.R_BX == 1 || x.R_BX == 2));
        if (console && (break_noted_ || m_.key_peek(0) == 0x03)) {
            if (!break_noted_) m_.key_read();
            break_noted_ = false;
            m_.console_write("^C\r\n", 4);
            push16((uint16_t)x.R_FLG);
            push16(DOS_SEGMENT);
            push16(STUB_CTRL_C_DONE);
            ctrl_c_sp_ = x.R_SP;
            ctrl_c_cs_ = x.R_CS;
            ctrl_c_ip_ = instruction_ip();
            x.R_EFLG &= ~(u32)(F_IF | F_TF);
            uint32_t v = vector(0x23);
            jump((uint16_t)(v >> 16), (uint16_t)v);
            return true;
        }
        // The drive's faults: creates, deletes and renames write the
        // directory; a look-up of the attributes only reads it.
        bool writes = ah == 0x3C || ah == 0x5B || ah == 0x41 || ah == 0x56;
        bool reads = ah == 0x43;
        if (c.drive_fault == DriveFault::write_protect && writes) return raise_critical(0, true);
        if (c.drive_fault == DriveFault::not_ready && (writes || reads)) return raise_critical(2, writes);
        return false;
    }

    // INT 24h for a disk error `error` (0 write protect, 2 not ready) in
    // the directory of drive C:.
    bool raise_critical(uint8_t error, bool write) {
        auto& x = emu_->x86;
        Saved& r = critical_saved_;
        r = {x.R_AX, x.R_BX, x.R_CX, x.R_DX, x.R_SI, x.R_DI, x.R_BP, x.R_DS, x.R_ES, (uint16_t)x.R_FLG, x.R_CS,
             (uint16_t)x.R_IP, instruction_ip()};
        push16(r.flags);
        push16(r.cs);
        push16(r.ip_after);
        for (uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es}) push16(v);
        push16(r.flags);
        push16(DOS_SEGMENT);
        push16(STUB_CRITICAL_DONE);
        critical_sp_ = x.R_SP;
        // AH: Retry and Fail allowed, the directory area, read or write.
        x.R_AX = (uint16_t)((0x18 | 0x04 | (write ? 1 : 0)) << 8 | 2);
        x.R_DI = error;
        x.R_BP = DOS_SEGMENT;
        x.R_SI = DEVICE_HEADER;
        x.R_EFLG &= ~(u32)(F_IF | F_TF);
        uint32_t v = vector(0x24);
        jump((uint16_t)(v >> 16), (uint16_t)v);
        return true;
    }

    void dos_stub(uint8_t n) {
        auto& x = emu_->x86;
        switch (n) {
        case INT_BREAK_NOTED:
            break_noted_ = true;
            break;
        case INT_CTRL_C_END:
            terminate_by_dos();
            break;
        case INT_CRITICAL_MESSAGE: {
            const char* text = x.R_DI == 0 ? "\r\nWrite protect error writing drive C\r\nAbort, Retry, Fail?"
                                           : (x.R_AH & 1) ? "\r\nNot ready error writing drive C\r\nAbort, Retry, Fail?"
                                                          : "\r\nNot ready error reading drive C\r\nAbort, Retry, Fail?";
            m_.console_write(text, std::strlen(text));
            x.R_AL = 2;  // Abort
            break;
        }
        case INT_CTRL_C_DONE: {
            bool iret = x.R_SP == (uint16_t)(ctrl_c_sp_ + 6);
            bool retf = x.R_SP == (uint16_t)(ctrl_c_sp_ + 4);
            if (!iret && !retf) m_.fail("the Ctrl-C handler returned with an unbalanced stack at " + where());
            if (retf) {
                x.R_SP = (uint16_t)(x.R_SP + 2);
                if (x.R_EFLG & F_CF) {
                    terminate_by_dos();
                    break;
                }
            }
            jump(ctrl_c_cs_, ctrl_c_ip_);  // the call runs again
            break;
        }
        case INT_CRITICAL_DONE: {
            if (x.R_SP != (uint16_t)(critical_sp_ + 6))
                m_.fail("the critical-error handler returned with an unbalanced stack at " + where());
            uint8_t answer = x.R_AL;
            const Saved& r = critical_saved_;
            x.R_SP = (uint16_t)(x.R_SP + 9 * 2 + 6);
            x.R_AX = r.ax;
            x.R_BX = r.bx;
            x.R_CX = r.cx;
            x.R_DX = r.dx;
            x.R_SI = r.si;
            x.R_DI = r.di;
            x.R_BP = r.bp;
            x86emu_set_seg_register(emu_, x.R_DS_SEL, r.ds);
            x86emu_set_seg_register(emu_, x.R_ES_SEL, r.es);
            x.R_FLG = r.flags;
            if (answer == 2) {
                terminate_by_dos();
            } else if (answer == 1) {
                jump(r.cs, r.ip_at);  // Retry
            } else {
                jump(r.cs, r.ip_after);  // Fail, and Ignore, which was not offered
                x.R_AX = DOS_ERROR_FAIL_ON_INT24;
                x.R_EFLG |= F_CF;
            }
            break;
        }
        }
    }

    struct Saved {
        uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags, cs, ip_after, ip_at;
    };
    Saved critical_saved_{};
    uint16_t critical_sp_ = 0;
    uint16_t ctrl_c_sp_ = 0, ctrl_c_cs_ = 0, ctrl_c_ip_ = 0;
    bool break_noted_ = false;
    uint64_t break_raised_for_ = 0;
    bool late_keys_pushed_ = false;
    int late_keys_calls_ = 0;

    Machine& m_;
    picos instruction_;
    std::vector<uint8_t> ram_;
    x86emu_t* emu_ = nullptr;
    uint64_t* tsc_ = nullptr;
    uint64_t synced_ = 0;
    bool interrupts_ = true;
    int exit_code_ = -1;
};

}  // namespace

uint32_t dos_initial_vector(uint8_t number) {
    uint16_t stub = number == 0x1B ? STUB_BREAK : number == 0x23 ? STUB_CTRL_C : STUB_CRITICAL;
    return number == 0x1B || number == 0x23 || number == 0x24 ? (uint32_t)DOS_SEGMENT << 16 | stub : 0;
}

RunResult run_dos_program(Machine& machine, const std::string& path, const std::vector<std::string>& args) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string tail;
    for (const std::string& a : args) tail += " " + a;
    std::string problem;
    if (!in.good() && !in.eof()) problem = "cannot read the DOS program " + path;
    else if (image.empty()) problem = "cannot read the DOS program " + path;
    else if (image.size() > 0x10000 - 0x100 - 2) problem = "the DOS program " + path + " is too big for a .COM file";
    else if (tail.size() > 126) problem = "the command tail is longer than 126 characters";
    if (!problem.empty()) return machine.run_with([&] { machine.fail(problem); });
    DosPc pc(machine, std::move(image), tail);
    return machine.run_with([&] { pc.execute(); });
}

#else  // no x86 emulator in this build

bool dos_runner_available() { return false; }
uint32_t dos_initial_vector(uint8_t) { return 0; }

RunResult run_dos_program(Machine& machine, const std::string&, const std::vector<std::string>&) {
    return machine.run_with([&] { machine.fail("this build cannot run DOS programs (no x86 emulator)"); });
}

#endif

}  // namespace sim
