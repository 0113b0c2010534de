// The services a DOS program calls by INT n: the dispatch of every software
// interrupt (the BIOS's video and keyboard, DOS's INT 20h and 21h, DOS's own
// stubs, and the break and critical-error vectors a program raises itself),
// and DOS's INT 21h functions, answered by the machine's console, files and
// clock.  A new INT 21h function is one more case in DosPc::dos().
#if LUMI_HAVE_X86EMU
#include <algorithm>

#include "sim/dos/pc.h"

namespace sim::dos {

// INT n: the BIOS video and keyboard services and DOS; anything else,
// and every processor exception, ends the run.
int DosPc::intr(x86emu_t* emu, u8 num, unsigned type) {
    DosPc* pc = static_cast<DosPc*>(emu->_private);
    ++pc->effects_;
    // The emulator raises some exceptions (the divide error) as if by
    // INT n: an INT instruction is there only for a software interrupt.
    uint32_t at = ((uint32_t)emu->x86.saved_cs * 16 + emu->x86.saved_eip) & ADDRESS_MASK;
    bool instruction = pc->peek(at) == 0xCD && pc->peek(at + 1) == num;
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

void DosPc::set_carry(bool failed) {
    if (failed) emu_->x86.R_EFLG |= F_CF;
    else emu_->x86.R_EFLG &= ~(u32)F_CF;
}

// A result of the machine's DOS: 0, or the negated error code, which
// DOS returns in AX with the carry set.
void DosPc::set_result(int16_t result) {
    set_carry(result < 0);
    if (result < 0) emu_->x86.R_AX = (uint16_t)-result;
}

// INT 10h.  The palette and DAC block calls get a copy of the guest's
// block at ES:DX, as many bytes as the call implies, and the calls that

void DosPc::dos() {
    auto& x = emu_->x86;
    switch (x.R_AH) {
    case 0x02: {  // one character to standard output
        char c = (char)x.R_DL;
        m_.console_write(&c, 1);
        break;
    }
    case 0x09: {  // a string ended by '$'
        // The scan runs through the string's segment at most once: past
        // that its offset would come back to where it began, and a DOS
        // would print the same 64 KB for ever.
        std::string& text = service_text_;
        text.clear();
        for (uint32_t i = 0; i < 0x10000; ++i) {
            char c = (char)guest_byte(x.R_DS, (uint16_t)(x.R_DX + i));
            if (c == '$') break;
            text += c;
        }
        m_.console_write(text.data(), text.size());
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
        const char* name = asciiz(x.R_DS, x.R_DX);
        int16_t handle = x.R_AH == 0x3C ? m_.file_create(name) : m_.file_create_new(name);
        set_carry(handle < 0);
        x.R_AX = handle < 0 ? (uint16_t)-handle : (uint16_t)handle;
        break;
    }
    case 0x3E:  // close
        set_result(m_.file_close((int16_t)x.R_BX));
        break;
    case 0x3D: {  // open an existing file: AL's low bits the access
        int16_t handle = m_.file_open(asciiz(x.R_DS, x.R_DX), x.R_AL);
        set_carry(handle < 0);
        x.R_AX = handle < 0 ? (uint16_t)-handle : (uint16_t)handle;
        break;
    }
    case 0x42: {  // move the file pointer of BX by CX:DX from AL's origin
        int64_t position = m_.file_seek((int16_t)x.R_BX, x.R_AL, (int32_t)((uint32_t)x.R_CX << 16 | x.R_DX));
        set_carry(position < 0);
        if (position < 0) {
            x.R_AX = (uint16_t)-position;
        } else {
            x.R_AX = (uint16_t)position;
            x.R_DX = (uint16_t)(position >> 16);
        }
        break;
    }
    case 0x36: {  // free space of drive DL (0 the current one, 3 C:)
        if (x.R_DL != 0 && x.R_DL != 3) {
            x.R_AX = 0xFFFF;
            break;
        }
        // A FAT16 drive of 65,535 clusters of 64 sectors of 512 bytes.
        x.R_AX = 64;
        x.R_BX = (uint16_t)std::min<int64_t>(m_.disk_free() / (64 * 512), 0xFFFF);
        x.R_CX = 512;
        x.R_DX = 0xFFFF;
        break;
    }
    case 0x40: {  // write CX bytes from DS:DX
        // DOS's own handles: 0 to 2 are the console, 3 AUX and 4 PRN,
        // where nothing is attached.  Only the bytes the write takes are
        // copied out of the program's memory: a program writing 64 KB
        // at a time to NUL, AUX or a full drive would otherwise cost the
        // host a copy of them at every call.
        int32_t written = x.R_CX;
        if (x.R_BX <= 2) {
            const std::vector<uint8_t>& bytes = guest_bytes(x.R_DS, x.R_DX, x.R_CX);
            m_.console_write((const char*)bytes.data(), bytes.size());
        } else if (x.R_BX > 4) {
            const std::vector<uint8_t>& bytes = guest_bytes(x.R_DS, x.R_DX, m_.write_takes((int16_t)x.R_BX, x.R_CX));
            written = m_.write_handle((int16_t)x.R_BX, bytes.data(), x.R_CX);
        } else {
            m_.advance(m_.config().cpu.bios_call);  // the call's own time, as every other write's
        }
        set_carry(written < 0);
        x.R_AX = written < 0 ? (uint16_t)-written : (uint16_t)written;
        break;
    }
    case 0x41:  // delete
        set_result(m_.file_delete(asciiz(x.R_DS, x.R_DX)));
        break;
    case 0x43: {  // AL=0: the attributes in CX
        if (x.R_AL != 0) m_.fail("unhandled DOS call INT 21h AX=" + hex(x.R_AX, 4) + "h at " + where());
        int16_t attributes = m_.file_attributes(asciiz(x.R_DS, x.R_DX));
        set_result(attributes < 0 ? attributes : 0);
        if (attributes >= 0) x.R_CX = (uint16_t)attributes;
        break;
    }
    case 0x56:  // rename DS:DX to ES:DI
        set_result(m_.file_rename(asciiz(x.R_DS, x.R_DX, 0), asciiz(x.R_ES, x.R_DI, 1)));
        break;
    case 0x4C:  // exit with AL
        exit_code_ = x.R_AL;
        x86emu_stop(emu_);
        break;
    default:
        m_.fail("unhandled DOS call INT 21h AH=" + hex(x.R_AH, 2) + "h at " + where());
    }
}

}  // namespace sim::dos
#endif
