// The break and the critical error as DOS and the BIOS raise them:
// Ctrl-Break (INT 1Bh), Ctrl-C (INT 23h) and the critical-error handler
// (INT 24h), with DOS's own default handlers and what happens when the
// program's handler returns.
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
#if LUMI_HAVE_X86EMU
#include <cstring>

#include "sim/dos/pc.h"

namespace sim::dos {

namespace {

// DOS's answer to a call whose critical error the handler failed.
constexpr uint16_t DOS_ERROR_FAIL_ON_INT24 = 0x53;

}  // namespace

void DosPc::set_vector(uint8_t n, uint16_t segment, uint16_t offset) {
    uint8_t* v = &ram_[n * 4u];
    v[0] = (uint8_t)offset;
    v[1] = (uint8_t)(offset >> 8);
    v[2] = (uint8_t)segment;
    v[3] = (uint8_t)(segment >> 8);
}
void DosPc::push16(uint16_t value) {
    auto& x = emu_->x86;
    x.R_SP = (uint16_t)(x.R_SP - 2);
    uint32_t a = x.R_SS_BASE + x.R_SP;
    ram_[a & ADDRESS_MASK] = (uint8_t)value;
    ram_[(a + 1) & ADDRESS_MASK] = (uint8_t)(value >> 8);
}
void DosPc::jump(uint16_t segment, uint16_t offset) {
    x86emu_set_seg_register(emu_, emu_->x86.R_CS_SEL, segment);
    emu_->x86.R_EIP = offset;
}
// An interrupt through the vector table, returning to `return_ip` in
// the current code segment: the processor's INT.
void DosPc::call_vector(uint8_t n, uint16_t return_ip) {
    auto& x = emu_->x86;
    push16((uint16_t)x.R_FLG);
    push16(x.R_CS);
    push16(return_ip);
    x.R_EFLG &= ~(u32)(F_IF | F_TF);
    uint32_t v = vector(n);
    jump((uint16_t)(v >> 16), (uint16_t)v);
}
void DosPc::terminate_by_dos() {
    exit_code_ = 0;
    x86emu_stop(emu_);
}
// A Ctrl-Break waiting at the head of the keys, not yet raised.
bool DosPc::ctrl_break_ahead() {
    if (!(emu_->x86.R_EFLG & F_IF) || m_.key_peek(0) != 0 || m_.key_peek(1) != 0) return false;
    if (break_raised_for_ == m_.keys_taken() + 1) return false;
    break_raised_for_ = m_.keys_taken() + 1;
    return true;
}

// Before INT 16h: true when an interrupt was raised instead.
bool DosPc::keyboard_interrupts() {
    if (!ctrl_break_ahead()) return false;
    call_vector(0x1B, instruction_ip());
    return true;
}

// Before INT 21h: true when an interrupt was raised instead of the call.
bool DosPc::dos_interrupts() {
    auto& x = emu_->x86;
    uint8_t ah = x.R_AH;
    const MachineConfig& c = m_.config();
    if (ctrl_break_ahead()) {
        call_vector(0x1B, instruction_ip());
        return true;
    }
    // Keys typed during this call: a Ctrl-Break among them interrupts
    // the program at its next INT 16h or 21h.
    m_.late_keys_call(ah);
    bool console = (ah >= 0x01 && ah <= 0x0C) || (ah == 0x40 && x.R_BX <= 2);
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
    // directory; an open and a look-up of the attributes only read it.
    bool writes = ah == 0x3C || ah == 0x5B || ah == 0x41 || ah == 0x56;
    bool reads = ah == 0x43 || ah == 0x3D;
    if (c.drive_fault == DriveFault::write_protect && writes) return raise_critical(0, true);
    if (c.drive_fault == DriveFault::not_ready && (writes || reads)) return raise_critical(2, writes);
    return false;
}

// INT 24h for a disk error `error` (0 write protect, 2 not ready) in
// the directory of drive C:.
bool DosPc::raise_critical(uint8_t error, bool write) {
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

void DosPc::dos_stub(uint8_t n) {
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


}  // namespace sim::dos
#endif
