// Board detection and speed calibration.
#include "board/board.h"
#include "common/settings.h"
#include "platform/platform.h"

board_state board = BOARD_DEFAULTS;

namespace {

enum : uint16_t {
    TICK_SEGMENT = 0x0040,
    TICK_OFFSET = 0x006C,
    ACTIVITY_READS = 1000,
    PULSE_ATTEMPTS = 300,
    SYNC_LOW_READS = 1000,
    MEASURING_WAIT = 100,
};

enum : uint16_t { SYSTEM_CONTROL_PORT = 0x61 };

// A wait on the sync or ready bit gives up after 5/8 of the polls that fill
// three tick periods, 103 ms: six times the longest wait of a working
// signal (a whole field, while start_field looks for the vertical sync).
// The floor only matters on a machine too slow to capture at all.
enum : uint32_t { WAIT_LIMIT_EIGHTHS = 5, WAIT_LIMIT_FLOOR = 1000 };

uint8_t read_tick() {
    return mem_read8(TICK_SEGMENT, TICK_OFFSET);
}

// Waits until the tick moves on from `first`, polling: the number of polls
// made.
//
// This is how the driver learns the pace of its wait loops, which are
// status polls and little else.  A port read costs about the same (some
// 1 us on the ISA bus) on a 386SX and on a Pentium, whereas a busy-wait
// pass gets ever shorter, so the bound of those loops cannot be counted in
// busy passes.  The polls read port 61h, the system control port on the
// ISA side of the chipset: it is read with the bus's I/O timing, as the
// card's status port is, and reading it changes nothing (the card's port is
// not known yet, and the port search reads no port but its candidates).
// A pass is a port read and a count, as a pass of the wait loops is, and
// the tick read that ends the wait, so that the wait still ends within a
// pass of the tick.  Measuring while the speed measurement waits
// for a tick costs no time.
uint32_t polls_until_tick(uint8_t first) {
    return port_poll_until_changed(SYSTEM_CONTROL_PORT, TICK_SEGMENT, TICK_OFFSET, first);
}

// Counts the measuring units of four tick periods, and the polls of the
// three whole periods waited out between them.
void measure_speed() {
    board.speed_count = 0;
    board.poll_count = 0;
    for (uint16_t period = 0; period < 4; ++period) {
        uint8_t first = read_tick();
        uint32_t polls = polls_until_tick(first);
        if (period != 0) board.poll_count += polls;
        uint8_t reference = read_tick();
        board.speed_count += busy_wait_until_changed(MEASURING_WAIT, TICK_SEGMENT, TICK_OFFSET, reference);
    }
}

// Reads the port until `bit` differs from its first reading.
bool bit_toggles(uint16_t port, uint8_t bit) {
    uint8_t noted = port_in(port) & bit;
    uint32_t budget = ACTIVITY_READS - 1;
    return port_wait(port, bit, (uint8_t)(noted ^ bit), budget) >= 0;
}

bool port_answers(uint16_t port) {
    if (!bit_toggles(port, SYNC_BIT)) return false;
    if (!bit_toggles(port, READY_BIT)) return false;
    for (uint16_t attempt = 0; attempt < PULSE_ATTEMPTS; ++attempt) {
        uint32_t budget = SYNC_LOW_READS - 1;
        if (port_wait(port, SYNC_BIT, 0, budget) < 0) return false;
        busy_wait(board.short_delay_count);
        if (!(port_in(port) & SYNC_BIT)) {
            busy_wait(board.long_delay_count);
            if (port_in(port) & SYNC_BIT) return true;
            busy_wait(board.short_delay_count);
            return (port_in(port) & SYNC_BIT) != 0;
        }
    }
    return false;
}

}  // namespace

void compute_delay_counts() {
    uint32_t t = (5 * board.speed_count) >> 3;
    board.long_delay_count = t >> 2;
    // Below 45 the difference would wrap; such a machine gets the floor of 1.
    board.short_delay_count = t > 45 ? (t - 45) >> 7 : 0;
    if (board.short_delay_count == 0) board.short_delay_count = 1;
}

void compute_wait_limit() {
    board.wait_limit = (board.poll_count * WAIT_LIMIT_EIGHTHS) >> 3;
    if (board.wait_limit < WAIT_LIMIT_FLOOR) board.wait_limit = WAIT_LIMIT_FLOOR;
}

uint16_t probe_port(uint16_t port) {
    interrupts_off();
    bool answers = port_answers(port);
    if (answers) settings.board_port = port;
    interrupts_on();
    return answers ? port : (uint16_t)PROBE_FAILED;
}

int16_t detect_board() {
    board.card_found = false;
    measure_speed();
    compute_delay_counts();
    compute_wait_limit();
    for (uint16_t port : PREFERRED_PORTS) {
        if (probe_port(port) == port) {
            board.card_found = true;
            interrupts_on();
            return ERR_NONE;
        }
    }
    for (const auto& range : PROBED_RANGES) {
        for (uint16_t port = range[0]; port <= range[1]; port = (uint16_t)(port + PROBE_STEP)) {
            settings.board_port = port;
            if (probe_port(port) == port) {
                board.card_found = true;
                interrupts_on();
                return ERR_NONE;
            }
        }
    }
    settings.board_port = 0;
    interrupts_on();
    return ERR_NO_SIGNAL;
}
