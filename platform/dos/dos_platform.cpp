// The platform operations of the real MS-DOS program LUMIGRAB.COM.
//
// The program is a .COM file: one 64 KB segment holds code, data, heap and
// stack, and CS = DS = ES = SS throughout.  The compiler's code addresses
// data through 32-bit registers whose high halves are zero.  FS is ours:
// every access to memory outside the segment loads it in the same asm
// statement as the access, so the compiler never sees the segment change.
// ES stays equal to DS (the compiler's string instructions rely on that);
// a call that needs ES sets and restores it inside its own statement.
#include <stdarg.h>

#include "platform/dos/dos_layout.h"
#include "platform/format.h"
#include "platform/platform.h"

namespace {

inline uint16_t offset_of(const void* p) { return (uint16_t)(uintptr_t)p; }

// A carry flag set on return from INT 21h means failure, AX the error.
struct dos_result {
    uint16_t ax;
    bool failed;
};

dos_result dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx) {
    bool carry;
    uint16_t d = offset_of(dx);
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(d), "=@ccc"(carry)
                 :
                 : "memory");
    return {ax, carry};
}

// Console output goes to handle 1 so that it can be redirected; a line
// feed becomes CR LF.
void write_stdout(const char* text, uint16_t length) {
    if (length != 0) dos_call(0x4000, 1, length, text);
}

void console_sink(const char* text, uint16_t length) {
    static const char crlf[2] = {'\r', '\n'};
    uint16_t run = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (text[i] != '\n') continue;
        write_stdout(text + run, (uint16_t)(i - run));
        write_stdout(crlf, 2);
        run = (uint16_t)(i + 1);
    }
    write_stdout(text + run, (uint16_t)(length - run));
}

// The scan code of an extended key whose 0 has been returned already.
uint8_t pending_scan = 0;
bool scan_pending = false;

uint16_t heap_next = 0;

}  // namespace

// (a) Ports and the interrupt mask.

uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void port_out_word(uint16_t port, uint16_t value) {
    // OUT DX, AX puts AL on the port and AH on the port + 1.
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void interrupts_off() { asm volatile("cli" : : : "memory"); }
void interrupts_on() { asm volatile("sti" : : : "memory"); }

void busy_wait(uint32_t passes) {
    // The same instructions on every call; no pass at all for zero.
    asm volatile("testl %0, %0\n\t"
                 "jz 2f\n"
                 "1:\n\t"
                 "decl %0\n\t"
                 "jnz 1b\n"
                 "2:"
                 : "+c"(passes)
                 :
                 : "cc");
}

// (b) Real-mode memory.

uint8_t mem_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\t"
                 "movb %%fs:(%%bx), %b0"
                 : "=q"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\t"
                 "movb %b2, %%fs:(%%bx)"
                 :
                 : "r"(segment), "b"(offset), "q"(value)
                 : "memory");
}

uint16_t mem_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\t"
                 "movw %%fs:(%%bx), %w0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

// (c) BIOS video services.

void video_bios(video_regs& regs) {
    uint16_t ax = regs.ax, bx = regs.bx, cx = regs.cx, dx = regs.dx;
    if (regs.buffer != 0) dx = offset_of(regs.buffer);
    // Some video BIOSes destroy BP, SI and DI (and one or two leave the
    // direction flag set); ES:DX is the buffer.
    asm volatile("pushw %%bp\n\t"
                 "pushw %%es\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es\n\t"
                 "int $0x10\n\t"
                 "cld\n\t"
                 "popw %%es\n\t"
                 "popw %%bp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "si", "di", "cc", "memory");
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
}

// (d) DOS and standard services.

void console_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_output(console_sink, format, args);
    va_end(args);
}

int key_ready() {
    if (scan_pending) return 1;
    bool empty;
    uint16_t ax = 0x0100;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(empty) : : "memory");
    return empty ? 0 : 1;
}

uint8_t key_read() {
    if (scan_pending) {
        scan_pending = false;
        return pending_scan;
    }
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    uint8_t code = (uint8_t)ax;
    if (code == 0) {
        pending_scan = (uint8_t)(ax >> 8);
        scan_pending = true;
    }
    return code;
}

int16_t file_create(const char* name) {
    dos_result r = dos_call(0x3C00, 0, 0, name);
    return r.failed ? (int16_t)-1 : (int16_t)(r.ax & 0x7FFF);
}

int16_t file_create_new(const char* name) {
    dos_result r = dos_call(0x5B00, 0, 0, name);
    return r.failed ? (int16_t)-1 : (int16_t)(r.ax & 0x7FFF);
}

int16_t file_attributes(const char* name) {
    uint16_t ax = 0x4300, cx = 0, dx = offset_of(name);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+c"(cx), "+d"(dx), "=@ccc"(carry) : : "memory");
    return carry ? (int16_t)-1 : (int16_t)(cx & 0xFF);
}

uint16_t file_write(int16_t handle, const void* bytes, uint16_t count) {
    if (count == 0) return 0;  // a write of 0 bytes would truncate the file
    dos_result r = dos_call(0x4000, (uint16_t)handle, count, bytes);
    return r.failed ? 0 : r.ax;
}

int16_t file_close(int16_t handle) {
    return dos_call(0x3E00, (uint16_t)handle, 0, 0).failed ? -1 : 0;
}

int16_t file_delete(const char* name) {
    return dos_call(0x4100, 0, 0, name).failed ? -1 : 0;
}

int16_t file_rename(const char* from, const char* to) {
    // DOS refuses to rename over an existing file; the caller relies on it.
    uint16_t ax = 0x5600, dx = offset_of(from), di = offset_of(to);
    bool carry;
    asm volatile("pushw %%es\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax), "+d"(dx), "+D"(di), "=@ccc"(carry)
                 :
                 : "memory");
    return carry ? -1 : 0;
}

void* mem_alloc(uint16_t size) {
    if (heap_next == 0) heap_next = (uint16_t)(((uintptr_t)dos_heap_start + 3) & ~3u);
    uint16_t room = (uint16_t)(DOS_HEAP_LIMIT - heap_next);
    if (size > room) return 0;
    void* block = (void*)(uintptr_t)heap_next;
    uint16_t rounded = (uint16_t)((size + 3u) & ~3u);
    heap_next = rounded > room ? (uint16_t)DOS_HEAP_LIMIT : (uint16_t)(heap_next + rounded);
    return block;
}

void program_exit(uint8_t code) {
    // Console output is never buffered, so there is nothing to flush.
    uint16_t ax = (uint16_t)(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}
