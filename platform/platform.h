// The PC platform operations: every access to ports, the interrupt mask,
// real-mode memory, the video BIOS, the console, keyboard, files, heap and
// process exit goes through these free functions.  One backend per build
// provides them: targets/dos (the real program) and targets/sim (the
// simulated PC).  Each call acts at once, in program order, and returns.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Register set of an INT 10h call.  ES:DX of the real call is given as a
// pointer into the program's own data; the DOS backend turns it into DS:DX.
struct video_regs {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    void* buffer;
};

// (a) Ports and the interrupt mask.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
void port_out_word(uint16_t port, uint16_t value);  // low byte to port, high byte to port + 1
// A poll loop: reads `port` until (byte & mask) == value and returns that
// byte.  Each read that does not match uses one of `budget`; when none is
// left, -1.
int16_t port_wait(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget);
// Waits for a long pulse on `bit` of `port`: reads until the bit is 0, busy
// waits `passes`, reads again, and starts over while that read finds the
// bit at 1 (a short pulse).  Each read that finds the bit at 1 uses one of
// `budget`; false when none is left.
bool port_wait_pulse(uint16_t port, uint8_t bit, uint32_t passes, uint32_t& budget);
// A poll loop on a memory byte: reads `port`, then the byte at
// segment:offset, over and over until that byte differs from `value`;
// returns the number of passes (at least one).
uint32_t port_poll_until_changed(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value);
// A busy loop on a memory byte: busy waits `passes`, then reads the byte at
// segment:offset, over and over until that byte differs from `value`;
// returns the number of rounds (at least one).
uint32_t busy_wait_until_changed(uint32_t passes, uint16_t segment, uint16_t offset, uint8_t value);
void interrupts_off();
void interrupts_on();

// The one busy-wait loop: `passes` passes of a loop that does nothing else.
// The speed measurement and every timed wait use it.
void busy_wait(uint32_t passes);

// (b) Real-mode memory: segment * 16 + offset.
uint8_t mem_read8(uint16_t segment, uint16_t offset);
void mem_write8(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t mem_read16(uint16_t segment, uint16_t offset);

// (c) BIOS video services: INT 10h with the register set, results in place.
void video_bios(video_regs& regs);

// (d) DOS and standard services.
// printf-style output with %d, %u, %x, %s, %c and %%; "\n" is a new line.
void console_print(const char* format, ...);
int key_ready();          // nonzero when a key press is waiting
uint8_t key_read();       // next character code, no echo; waits
int16_t file_create(const char* name);  // handle >= 0, or negative
// Creates the file only when no file or device of that name exists (DOS's
// create-new): handle >= 0, or negative, and an existing file is untouched.
int16_t file_create_new(const char* name);
uint16_t file_write(int16_t handle, const void* bytes, uint16_t count);  // bytes written
int16_t file_close(int16_t handle);     // 0, or -1
int16_t file_delete(const char* name);  // 0, or -1
// Gives the file `from` the name `to`; fails, changing nothing, when `to`
// exists (DOS's rename never replaces a file).
int16_t file_rename(const char* from, const char* to);  // 0, or -1
// The DOS attributes of an existing file (FILE_READ_ONLY, FILE_DIRECTORY...),
// or negative when there is no such file.
int16_t file_attributes(const char* name);
enum : uint8_t { FILE_READ_ONLY = 0x01, FILE_HIDDEN = 0x02, FILE_SYSTEM = 0x04, FILE_VOLUME = 0x08, FILE_DIRECTORY = 0x10 };
// Steps that must not be cut short: from break_hold() a break (Ctrl-C,
// Ctrl-Break; on the simulated PC also the host's SIGINT, SIGTERM, SIGHUP
// and SIGQUIT) waits, and break_release() ends the run as an interrupted
// run when one came meanwhile.  break_hold() first acts on one that came
// before it.
void break_hold();
void break_release();
void* mem_alloc(uint16_t size);         // never released; null when out of memory
[[noreturn]] void program_exit(uint8_t code);
