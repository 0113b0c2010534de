// The BIOS services a DOS program calls: video (INT 10h), answered by the
// machine's video BIOS, and the keyboard (INT 16h), answered from the
// machine's keys.
#if LUMI_HAVE_X86EMU
#include "sim/dos/pc.h"

namespace sim::dos {

// INT 10h.  The palette and DAC block calls get a copy of the guest's
// block at ES:DX, as many bytes as the call implies, and the calls that
// fill it give their bytes back to guest memory.
void DosPc::video_bios() {
    auto& x = emu_->x86;
    Int10Regs r;
    r.ax = x.R_AX;
    r.bx = x.R_BX;
    r.cx = x.R_CX;
    r.dx = x.R_DX;
    uint16_t es = x.R_ES, dx = x.R_DX;
    uint32_t count = int10_buffer_bytes(r.ax, r.cx);
    std::vector<uint8_t>& block = guest_bytes(es, dx, count);
    r.buffer = count ? block.data() : nullptr;
    m_.int10(r);
    if (count && int10_fills_buffer(x.R_AX)) put_guest_bytes(es, dx, block.data(), count);
    x.R_AX = r.ax;
    x.R_BX = r.bx;
    x.R_CX = r.cx;
    x.R_DX = r.dx;
}

void DosPc::keyboard_bios() {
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

}  // namespace sim::dos
#endif
