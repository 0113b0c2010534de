// The platform operations on the simulated PC, and the driver run on it.
#include <stdarg.h>

#include "driver/driver.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "targets/sim/run_driver.h"
#include "sim/machine.h"

namespace {

sim::Machine& pc() { return *sim::Machine::active(); }

// The person's interrupt (at the monitor, or a host signal) ends the run at
// once, but while breaks are held it only waits for break_release.
bool breaks_held = false;
bool break_waiting = false;

[[noreturn]] void end_interrupted_run() {
    breaks_held = false;
    break_waiting = false;
    abandon_run();
    program_exit(1);
}

void on_interrupt() {
    if (breaks_held) {
        break_waiting = true;
        return;
    }
    end_interrupted_run();
}

void console_sink(const char* text, uint16_t length) { pc().console_write(text, length, true); }

}  // namespace

uint8_t port_in(uint16_t port) { return pc().port_read(port); }
inline __attribute__((always_inline)) void port_out(uint16_t port, uint8_t value) { pc().port_write(port, value); }
void port_out_word(uint16_t port, uint16_t value) {
    pc().port_write(port, (uint8_t)value);
    pc().port_write((uint16_t)(port + 1), (uint8_t)(value >> 8));
}
// The operations of the driver's per-sample paths are inlined at link
// time: they cost no call of their own.
inline __attribute__((always_inline)) int16_t port_wait(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget) {
    return pc().port_wait(port, mask, value, budget);
}
bool port_wait_pulse(uint16_t port, uint8_t bit, uint32_t passes, uint32_t& budget) {
    return pc().port_wait_pulse(port, bit, passes, budget);
}
uint32_t busy_wait_until_changed(uint32_t passes, uint16_t segment, uint16_t offset, uint8_t value) {
    return pc().busy_wait_until_changed(passes, segment, offset, value);
}
uint32_t port_poll_until_changed(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value) {
    return pc().port_poll_until_changed(port, segment, offset, value);
}
void interrupts_off() { pc().set_interrupts(false); }
void interrupts_on() { pc().set_interrupts(true); }
void busy_wait(uint32_t passes) { pc().busy_wait(passes); }

inline __attribute__((always_inline)) uint8_t mem_read8(uint16_t segment, uint16_t offset) { return pc().mem_read(segment, offset); }
inline __attribute__((always_inline)) void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) { pc().mem_write(segment, offset, value); }
uint16_t mem_read16(uint16_t segment, uint16_t offset) {
    uint8_t low = pc().mem_read(segment, offset);
    uint8_t high = pc().mem_read(segment, (uint16_t)(offset + 1));
    return (uint16_t)(low | high << 8);
}

// port_out, port_wait, mem_read8 and mem_write8 are inline functions: the
// optimising link of a release build inlines them into the core and keeps
// no copy.  A build linked without that optimisation (the sanitizers')
// calls them instead, so the ordinary code must hold them out of line; an
// inline function is compiled out of line only where its own source
// needs it, and this table of their addresses is that need.  Nothing
// reads the table: the optimising link leaves it out, and with it the
// copies.
extern void (*const lumi_out_of_line_operations[])() = {
    reinterpret_cast<void (*)()>(&port_out),
    reinterpret_cast<void (*)()>(&port_wait),
    reinterpret_cast<void (*)()>(&mem_read8),
    reinterpret_cast<void (*)()>(&mem_write8),
};

void video_bios(video_regs& regs) {
    sim::Int10Regs r;
    r.ax = regs.ax;
    r.bx = regs.bx;
    r.cx = regs.cx;
    r.dx = regs.dx;
    r.buffer = static_cast<uint8_t*>(regs.buffer);
    pc().int10(r);
    regs.ax = r.ax;
    regs.bx = r.bx;
    regs.cx = r.cx;
    regs.dx = r.dx;
}

void console_print(const char* format, ...) {
    pc().dos_call(0x40);
    va_list args;
    va_start(args, format);
    format_output(console_sink, format, args);
    va_end(args);
}

int key_ready() { return pc().key_ready(); }
uint8_t key_read() { return pc().key_read(); }
// Each DOS call first passes the machine's look for a break, with its INT
// 21h function, as LUMIGRAB.COM's calls do.
int16_t file_create(const char* name) {
    pc().dos_call(0x3C);
    return pc().file_create(name);
}
int16_t file_create_new(const char* name) {
    pc().dos_call(0x5B);
    return pc().file_create_new(name);
}
uint16_t file_write(int16_t handle, const void* bytes, uint16_t count) {
    pc().dos_call(0x40);
    return pc().file_write(handle, bytes, count);
}
int16_t file_close(int16_t handle) {
    pc().dos_call(0x3E);
    return pc().file_close(handle) == 0 ? 0 : -1;
}
int16_t file_delete(const char* name) {
    pc().dos_call(0x41);
    return pc().file_delete(name) == 0 ? 0 : -1;
}
int16_t file_rename(const char* from, const char* to) {
    pc().dos_call(0x56);
    return pc().file_rename(from, to) == 0 ? 0 : -1;
}
int16_t file_attributes(const char* name) {
    pc().dos_call(0x43);
    return pc().file_attributes(name);
}
void break_hold() {
    pc().dos_call(0);  // a break that came before ends the run now
    breaks_held = true;
}
void break_release() {
    breaks_held = false;
    if (break_waiting) end_interrupted_run();
    pc().dos_call(0);
}
void* mem_alloc(uint16_t size) { return pc().mem_alloc(size); }
void program_exit(uint8_t code) { pc().exit(code); }

sim::RunResult sim::run_driver(Machine& machine, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back("LUMIGRAB");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A run the person interrupts at the monitor ends as an interrupted
    // run of the DOS program does.
    breaks_held = false;
    break_waiting = false;
    machine.on_interrupt(on_interrupt);
    return machine.run_with([&] {
        reset_program_data();
        lumigrab_main((int)words.size(), argv.data());
    });
}
