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

#include "driver/driver.h"
#include "targets/dos/dos_layout.h"
#include "platform/format.h"
#include "platform/platform.h"

// Ctrl-C, Ctrl-Break and DOS's critical errors.  The program takes over
// three interrupt vectors at start and puts DOS's back at every exit:
//
//   INT 24h  a critical error (a write-protected or empty drive) is answered
//            Fail, so the DOS call returns an error and the driver reports
//            "Can not create ..." in text mode, where DOS's own handler would
//            ask "Abort, Retry, Fail?" over the picture and Abort would end
//            the program with the card, the screen and a temporary file as
//            they were.
//   INT 23h  DOS raises it when it meets Ctrl-C during a console call; the
//            handler abandons the run (abandon_run: the card released,
//            interrupts on, a save part way undone, text mode 3) and exits
//            with status 1.
//   INT 1Bh  the BIOS raises it for Ctrl-Break from the keyboard interrupt,
//            at any instruction; the handler only sets a flag.
//
// While the save's file steps run (break_hold to break_release) a break is
// only noted, INT 23h's as well: abandoned between two renames the run
// could leave the old picture under a side name and none under its own.
// break_release then ends the run as a break does.
//
// What "at any point" means in practice: the run is abandoned at the
// program's safe points, the entries of its keyboard, console and file
// operations, where the flag is checked and the keyboard is looked at for a
// Ctrl-C (03h) or Ctrl-Break (0000h) key; the keys are read through INT 16h,
// which DOS does not watch.  During a capture or a calibration interrupts
// are masked and no DOS call is made: a key pressed then is taken in when
// the capture ends, and the run is abandoned at the next safe point (at the
// latest the first file operation of the save).
extern "C" {
// Reached from the handlers' assembly only.
__attribute__((used)) volatile uint8_t lumi_break_flag = 0;
__attribute__((used)) uint8_t lumi_abandoning = 0;
__attribute__((used)) uint8_t lumi_holding = 0;
[[noreturn]] __attribute__((used)) void lumi_ctrl_c();
void lumi_int1b();
void lumi_int23();
void lumi_int24();
}

asm(R"(
        .text
        .globl  lumi_int1b, lumi_int23, lumi_int24
lumi_int1b:
        movb    $1, %cs:lumi_break_flag
        iretw
lumi_int24:
        movb    $3, %al
        iretw
lumi_int23:
        cmpb    $0, %cs:lumi_abandoning
        jne     1f
        cmpb    $0, %cs:lumi_holding
        jne     2f
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        cld
        movzwl  %sp, %esp
        calll   lumi_ctrl_c
2:      movb    $1, %cs:lumi_break_flag
1:      iretw
)");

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

// DOS's vectors 1Bh, 23h and 24h (offset, segment << 16).
const uint8_t taken_vectors[3] = {0x1B, 0x23, 0x24};
uint32_t dos_vectors[3];
bool vectors_taken = false;

void set_vector(uint8_t number, uint16_t segment, uint16_t offset) {
    uint16_t ax = (uint16_t)(0x2500 | number);
    asm volatile("pushw %%ds\n\t"
                 "movw %w2, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : "d"(offset), "r"(segment)
                 : "memory");
}

[[noreturn]] void abandon() {
    lumi_abandoning = 1;
    abandon_run();
    program_exit(1);
}

// A safe point: the run ends here after a Ctrl-Break, or when the key
// waiting is Ctrl-C or Ctrl-Break (taken, so that DOS does not see it).
void check_break(bool look_at_keys) {
    if (lumi_abandoning || lumi_holding) return;
    if (lumi_break_flag) abandon();
    if (!look_at_keys) return;
    bool empty;
    uint16_t ax = 0x0100;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(empty) : : "memory");
    if (empty || ((ax & 0xFF) != 0x03 && ax != 0)) return;
    ax = 0;
    asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    abandon();
}

}  // namespace

extern "C" __attribute__((used)) void lumi_ctrl_c() { abandon(); }

void take_dos_vectors() {
    for (uint8_t i = 0; i < 3; ++i) {
        uint16_t ax = (uint16_t)(0x3500 | taken_vectors[i]), bx, es;
        asm volatile("pushw %%es\n\t"
                     "int $0x21\n\t"
                     "movw %%es, %w1\n\t"
                     "popw %%es"
                     : "+a"(ax), "=r"(es), "=b"(bx)
                     :
                     : "memory");
        dos_vectors[i] = (uint32_t)bx | (uint32_t)es << 16;
    }
    uint16_t cs;
    asm volatile("movw %%cs, %w0" : "=r"(cs));
    void (*const handlers[3])() = {lumi_int1b, lumi_int23, lumi_int24};
    vectors_taken = true;
    for (uint8_t i = 0; i < 3; ++i) set_vector(taken_vectors[i], cs, (uint16_t)(uintptr_t)handlers[i]);
}

// (a) Ports and the interrupt mask.

uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

// Inlined into every wait at link time, as port_in is: a poll loop of its
// own costs no call.
inline __attribute__((always_inline)) int16_t port_wait(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget) {
    uint8_t status;
    while (((status = port_in(port)) & mask) != value) {
        if (--budget == 0) return -1;
    }
    return status;
}

inline __attribute__((always_inline)) bool port_wait_pulse(uint16_t port, uint8_t bit, uint32_t passes, uint32_t& budget) {
    for (;;) {
        if (port_wait(port, bit, 0, budget) < 0) return false;
        busy_wait(passes);
        if (!(port_in(port) & bit)) return true;
        if (--budget == 0) return false;
    }
}

inline __attribute__((always_inline)) uint32_t busy_wait_until_changed(uint32_t passes, uint16_t segment, uint16_t offset,
                                                                       uint8_t value) {
    uint32_t rounds = 0;
    do {
        ++rounds;
        busy_wait(passes);
    } while (mem_read8(segment, offset) == value);
    return rounds;
}

inline __attribute__((always_inline)) uint32_t port_poll_until_changed(uint16_t port, uint16_t segment, uint16_t offset,
                                                                       uint8_t value) {
    uint32_t passes = 0;
    do {
        (void)port_in(port);
        ++passes;
    } while (mem_read8(segment, offset) == value);
    return passes;
}

// The four waits above are inline functions: LUMIGRAB.COM's link, which
// optimises across sources, inlines them into each of the core's loops
// that calls them and keeps no copy.  A program linked without that
// optimisation (the DOS test programs) calls them instead, so the
// ordinary code must hold them out of line; an inline function is
// compiled out of line only where its own source needs it, and this
// table of their addresses is that need.  Nothing reads the table: the
// optimising link leaves it out, and with it the copies.
extern void (*const lumi_out_of_line_waits[])() = {
    reinterpret_cast<void (*)()>(&port_wait),
    reinterpret_cast<void (*)()>(&port_wait_pulse),
    reinterpret_cast<void (*)()>(&busy_wait_until_changed),
    reinterpret_cast<void (*)()>(&port_poll_until_changed),
};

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
    check_break(false);
    va_list args;
    va_start(args, format);
    format_output(console_sink, format, args);
    va_end(args);
}

int key_ready() {
    if (scan_pending) return 1;
    check_break(true);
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
    check_break(true);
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
    check_break(true);
    dos_result r = dos_call(0x3C00, 0, 0, name);
    return r.failed ? (int16_t)-1 : (int16_t)(r.ax & 0x7FFF);
}

int16_t file_create_new(const char* name) {
    check_break(true);
    dos_result r = dos_call(0x5B00, 0, 0, name);
    return r.failed ? (int16_t)-1 : (int16_t)(r.ax & 0x7FFF);
}

int16_t file_attributes(const char* name) {
    check_break(true);
    uint16_t ax = 0x4300, cx = 0, dx = offset_of(name);
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+c"(cx), "+d"(dx), "=@ccc"(carry) : : "memory");
    return carry ? (int16_t)-1 : (int16_t)(cx & 0xFF);
}

uint16_t file_write(int16_t handle, const void* bytes, uint16_t count) {
    check_break(true);
    if (count == 0) return 0;  // a write of 0 bytes would truncate the file
    dos_result r = dos_call(0x4000, (uint16_t)handle, count, bytes);
    return r.failed ? 0 : r.ax;
}

int16_t file_close(int16_t handle) {
    return dos_call(0x3E00, (uint16_t)handle, 0, 0).failed ? -1 : 0;
}

int16_t file_delete(const char* name) {
    check_break(true);
    return dos_call(0x4100, 0, 0, name).failed ? -1 : 0;
}

int16_t file_rename(const char* from, const char* to) {
    check_break(true);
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

void break_hold() {
    check_break(true);
    lumi_holding = 1;
}

void break_release() {
    lumi_holding = 0;
    check_break(true);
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
    // DOS's vectors go back first: nothing of the program's may stay hooked.
    if (vectors_taken) {
        for (uint8_t i = 0; i < 3; ++i)
            set_vector(taken_vectors[i], (uint16_t)(dos_vectors[i] >> 16), (uint16_t)dos_vectors[i]);
        vectors_taken = false;
    }
    uint16_t ax = (uint16_t)(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}
