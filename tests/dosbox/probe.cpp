// LUMIPROB.COM: LUMIGRAB.COM with a recorder wrapped around some platform
// operations (linked with ld --wrap), for the DOSBox tests: the port reads
// of port_in and of the poll loop on the BIOS tick.
//
//   LUMIPROB arguments...   runs the driver as LUMIGRAB does; at the exit
//                           PROBE.TXT holds the speed measurement, the
//                           delay counts and the ports that were probed
//   LUMIPROB !PLATFORM      runs checks of the platform operations and
//                           prints "name=value" lines on standard output
//                           (KEYS a~3B must have run just before)
#include <stdarg.h>

#include "board/board.h"
#include "driver/driver.h"
#include "targets/dos/dos_layout.h"
#include "platform/format.h"
#include "platform/platform.h"

extern "C" {
uint8_t __real__Z7port_int(uint16_t port);
uint32_t __real__Z23port_poll_until_changedttth(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value);
void __real__Z14interrupts_offv();
[[noreturn]] void __real__Z12program_exith(uint8_t code);
[[noreturn]] void __real__Z13lumigrab_mainiPPc(int argc, char** argv);
}

namespace {

enum : uint16_t { MAX_PORTS = 400, REPORT_SIZE = 4096 };

// Each run of reads of one port counts once: the probe list in order.
uint16_t probed_ports[MAX_PORTS];
uint16_t probed_count = 0;
uint32_t port_reads = 0;
uint16_t masks = 0;

char report[REPORT_SIZE];
uint16_t report_length = 0;

void report_sink(const char* text, uint16_t length) {
    for (uint16_t i = 0; i < length && report_length < REPORT_SIZE; ++i) report[report_length++] = text[i];
}

void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_output(report_sink, format, args);
    va_end(args);
}

bool same_text(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

uint8_t read_tick() { return mem_read8(0x40, 0x6C); }

// Busy-wait passes of 100 in one tick, counted as the driver does.
uint32_t passes_per_tick() {
    uint8_t first = read_tick();
    while (read_tick() == first) {
    }
    uint8_t reference = read_tick();
    uint32_t count = 0;
    do {
        ++count;
        busy_wait(100);
    } while (read_tick() == reference);
    return count;
}

int16_t write_file(const char* name, const void* bytes, uint16_t count) {
    int16_t handle = file_create(name);
    if (handle < 0) return handle;
    file_write(handle, bytes, count);
    return file_close(handle);
}

[[noreturn]] void check_platform() {
    // Console: every conversion, and text without a line feed at the end.
    console_print("print=%d|%d|%u|%x|%s|%c|%%|", -1234, 0, 65535u, 0xbeefu, "text", 'Z');
    console_print("\n");

    // Keyboard: KEYS a~3B left 'a' and F1 in the buffer.
    int ready = key_ready();
    uint8_t first = key_read();
    int ready_ext = key_ready();
    uint8_t zero = key_read();
    int ready_scan = key_ready();
    uint8_t scan = key_read();
    console_print("keys=%d,%x,%d,%x,%d,%x,%d\n", ready, first, ready_ext, zero, ready_scan, scan, key_ready());

    // Files.
    static const char hello[5] = {'h', 'e', 'l', 'l', 'o'};
    console_print("create=%d\n", write_file("A.TMP", hello, 5));
    console_print("create_old=%d\n", write_file("B.TMP", "old contents", 12));
    console_print("rename_over=%d\n", file_rename("A.TMP", "B.TMP"));
    console_print("rename_missing=%d\n", file_rename("NOSUCH.TMP", "E.TMP"));
    int16_t fresh = file_create_new("F.TMP");
    console_print("create_new=%d,%d\n", fresh < 0 ? -1 : 0, fresh < 0 ? -1 : file_close(fresh));
    console_print("create_new_old=%d\n", file_create_new("B.TMP") < 0 ? -1 : 0);
    int16_t attributes = file_attributes("A.TMP");
    console_print("attributes=%d,%d,%d\n", attributes < 0 ? -1 : attributes & (FILE_READ_ONLY | FILE_DIRECTORY),
                  file_attributes("NOSUCH.TMP") < 0 ? -1 : 0, file_attributes("NODIR\\X.TMP") < 0 ? -1 : 0);
    write_file("C.TMP", "xxxxxxxx", 8);
    console_print("truncate=%d\n", write_file("C.TMP", "yz", 2));
    write_file("D.TMP", "d", 1);
    console_print("delete=%d\n", file_delete("D.TMP"));
    console_print("delete_missing=%d\n", file_delete("NOSUCH.TMP"));
    console_print("create_bad=%d\n", file_create("NODIR\\X.TMP") < 0 ? -1 : 0);
    console_print("close_bad=%d\n", file_close(99));
    static uint8_t bytes[256];
    for (uint16_t i = 0; i < 256; ++i) bytes[i] = (uint8_t)i;
    int16_t handle = file_create("BIN.TMP");
    uint16_t written = file_write(handle, bytes, 256);
    console_print("binary=%u,%d\n", written, file_close(handle));

    // Heap: blocks from the end of the program up to the stack margin.
    uint16_t start = (uint16_t)(uintptr_t)mem_alloc(1);
    uint16_t last_end = start;
    uint16_t blocks = 1;
    bool aligned = (start & 3) == 0;
    for (;;) {
        uint8_t* block = (uint8_t*)mem_alloc(1000);
        if (block == 0) break;
        ++blocks;
        aligned = aligned && ((uintptr_t)block & 3) == 0;
        for (uint16_t i = 0; i < 1000; ++i) block[i] = 0xA5;  // must not reach the stack
        last_end = (uint16_t)((uintptr_t)block + 1000);
    }
    console_print("heap=%u,%u,%u,%u,%u,%d,%d\n", (unsigned)(uintptr_t)dos_heap_start, start, last_end,
                  (unsigned)DOS_HEAP_LIMIT, blocks, aligned ? 1 : 0, mem_alloc(0xFFFF) == 0 ? 1 : 0);

    // Real-mode memory: two names of one byte; a word low byte first.
    uint8_t a = mem_read8(0x0000, 0x046C), b = mem_read8(0x0040, 0x006C), c = mem_read8(0x0000, 0x046C);
    console_print("tick_alias=%d\n", (a == b || b == c) ? 1 : 0);
    mem_write8(0xB800, 0x2000, 0x5A);
    mem_write8(0xB800, 0x2001, 0xC3);
    console_print("cga_alias=%x,%x\n", mem_read8(0xBA00, 0x0000), mem_read16(0xBA00, 0x0000));
    mem_write8(0xB800, 0x2000, 0);
    mem_write8(0xB800, 0x2001, 0);

    // Ports: a word goes out low byte to the port, high byte to the next.
    port_out_word(0x3CE, 0x5A08);  // graphics controller bit mask <- 5Ah
    port_out(0x3CE, 0x08);
    uint8_t mask = port_in(0x3CF);
    port_out_word(0x3CE, 0xFF08);
    console_print("word_out=%x\n", mask);

    // Video BIOS with a buffer: DAC registers 200 and 201 set and read back.
    static uint8_t dac_out[6] = {1, 2, 3, 61, 62, 63};
    static uint8_t dac_in[6];
    video_regs set = {0x1012, 200, 2, 0, dac_out};
    video_bios(set);
    video_regs get = {0x1017, 200, 2, 0, dac_in};
    video_bios(get);
    video_regs mode = {0x0F00, 0, 0, 0, 0};
    video_bios(mode);
    console_print("dac=%d,%d,%d,%d,%d,%d\nmode=%x\n", dac_in[0], dac_in[1], dac_in[2], dac_in[3], dac_in[4], dac_in[5],
                  mode.ax & 0xFF);

    // The interrupt mask: the tick stands still while interrupts are masked.
    uint32_t per_tick = passes_per_tick();
    interrupts_off();
    uint8_t before = read_tick();
    for (uint32_t i = 0; i < 3 * per_tick; ++i) busy_wait(100);
    uint8_t after = read_tick();
    interrupts_on();
    for (uint32_t i = 0; i < 3 * per_tick && read_tick() == after; ++i) busy_wait(100);
    console_print("masked=%u,%d,%d\n", (unsigned)per_tick, after == before ? 1 : 0, read_tick() != after ? 1 : 0);
    console_print("end=1\n");
    __real__Z12program_exith(0);
}

// Each run of reads of one port counts once in the list.
void note_port(uint16_t port, uint32_t reads) {
    port_reads += reads;
    if ((probed_count == 0 || probed_ports[probed_count - 1] != port) && probed_count < MAX_PORTS) {
        probed_ports[probed_count++] = port;
    }
}

}  // namespace

extern "C" {

uint8_t __wrap__Z7port_int(uint16_t port) {
    note_port(port, 1);
    return __real__Z7port_int(port);
}

uint32_t __wrap__Z23port_poll_until_changedttth(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value) {
    uint32_t passes = __real__Z23port_poll_until_changedttth(port, segment, offset, value);
    note_port(port, passes);
    return passes;
}

void __wrap__Z14interrupts_offv() {
    ++masks;
    __real__Z14interrupts_offv();
}

[[noreturn]] void __wrap__Z12program_exith(uint8_t code) {
    note("exit=%u\nspeed=%u\nlong=%u\nshort=%u\nreads=%u\nmasks=%u\nports=%u\n", code, (unsigned)board.speed_count,
         (unsigned)board.long_delay_count, (unsigned)board.short_delay_count, (unsigned)port_reads, masks, probed_count);
    for (uint16_t i = 0; i < probed_count; ++i) note("%x\n", probed_ports[i]);
    write_file("PROBE.TXT", report, report_length);
    __real__Z12program_exith(code);
}

[[noreturn]] void __wrap__Z13lumigrab_mainiPPc(int argc, char** argv) {
    if (argc == 2 && same_text(argv[1], "!PLATFORM")) check_platform();
    __real__Z13lumigrab_mainiPPc(argc, argv);
}

}  // extern "C"
