// The simulated PC's clock and its BIOS tick, the waits answered in bulk,
// memory, the video BIOS call and the console, the keyboard's operations,
// the heap and the run (machine.h says where its other parts are).
#include "sim/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sim/host.h"

namespace sim {

namespace {

constexpr picos TICK_PERIOD = 54925493 * PS_PER_NS;  // 65536 / 1193182 s
constexpr uint32_t TICK_AT_POWER_ON = 1234567;        // about 18:50 after midnight
constexpr uint32_t TICK_ADDRESS = 0x46C;

}  // namespace

struct Machine::Exit {
    std::jmp_buf point;
};

Machine::Machine(MachineConfig config)
    : config_(std::move(config)), cpu_(config_.cpu), next_tick_(TICK_PERIOD),
      ram_((uint8_t*)std::calloc(1 << 20, 1)), disk_free_(drive_space(config_)) {
    if (!ram_) throw std::bad_alloc();
    // The keys: a script's are in the queue from power-on; a person's, or a
    // stream's, come from the host's feed as the program looks for them.
    if (config_.key_source == KeySource::script) keyboard_.type(config_.keys);
    if (config_.key_source == KeySource::terminal || config_.key_source == KeySource::stream)
        keyboard_ = Keyboard(config_.key_feed);
    port_reciprocal_ = cpu_.port > 0 ? ~uint64_t(0) / cpu_.port : 0;  // floor((2^64 - 1) / port)
    skip_card_polls_ = config_.board_port && config_.fast_forward && cpu_.port > 0;
    set_next_frame(next_frame_);
    if (config_.board_port) {
        card_base_ = *config_.board_port;
        card_ = std::make_unique<Card>(card_base_, config_.scene, config_.signal_loss_after, config_.signal_offset,
                                       config_.card_defect, config_.signal);
        card_->work_ahead(config_.fast_forward);
        card_->set_poll_time(cpu_.port, port_reciprocal_);
        // Exact: the acknowledge goes through the card's checked write, the
        // waits through reads one by one.
        if (config_.fast_forward) ack_port_ = card_base_;
        if (skip_card_polls_) wait_port_ = card_base_;
    }
    video_ = std::make_unique<VideoAdapter>(config_.adapter);
    video_->set_bios_data(&ram_[0x400]);
    attach_devices();
    ticks_ = TICK_AT_POWER_ON;
    std::memcpy(&ram_[TICK_ADDRESS], &ticks_, 4);
}

void Machine::FreeRam::operator()(uint8_t* p) const { std::free(p); }

Machine::~Machine() {
    for (OpenFile& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
    }
}

int16_t Machine::port_wait_slow(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget) {
    if (port != card_base_ || !skip_card_polls_) {
        for (;;) {
            uint8_t status = port_read(port);
            if ((status & mask) == value) return status;
            if (--budget == 0) return -1;
        }
    }
    for (;;) {
        uint8_t status = port_read(port);
        if ((status & mask) == value) return status;
        if (--budget == 0) return -1;
        // What the card's own wait could not answer (a signal off its line
        // grid, a frame of the monitor or the time limit on the way): the
        // reads before `until` return what this one did and have no effect
        // but the clock's.
        uint8_t same;
        picos until = card_->quiet_until(same);
        if (until > wait_limit_) until = wait_limit_;
        if (until <= now_ + cpu_.port) continue;
        uint64_t reads = reads_before(until - now_);  // the reads at now_ + k * port < until
        if (reads >= budget) reads = budget - 1;  // the last read of the wait is made
        card_->check_quiet(now_, cpu_.port, reads, same);
        now_ += reads * cpu_.port;
        budget -= (uint32_t)reads;
    }
}

bool Machine::port_wait_pulse(uint16_t port, uint8_t bit, uint32_t passes, uint32_t& budget) {
    const bool rounds = port == card_base_ && skip_card_polls_ && bit == 0x40;
    for (;;) {
        if (rounds) card_->sync_rounds(now_, cpu_.busy_pass * passes, budget, wait_limit_);
        if (port_wait(port, bit, 0, budget) < 0) return false;
        busy_wait(passes);
        if (!(port_read(port) & bit)) return true;
        if (--budget == 0) return false;
    }
}

uint32_t Machine::rounds_until_tick(uint32_t address, uint8_t value, picos round) {
    // Each round ends with a read of the tick, which changes with the first
    // read at or after next_tick_.
    if (!config_.fast_forward || address != TICK_ADDRESS || !interrupts_ || ram_[address] != value ||
        next_tick_ <= now_ || round == 0)
        return 0;
    const uint64_t n = std::max<uint64_t>(1, (next_tick_ - now_ + round - 1) / round);
    const picos end = now_ + n * round;
    if (n > UINT32_MAX || end >= next_frame_ || end > config_.time_limit) return 0;
    now_ = end;
    sync_ticks();
    return (uint32_t)n;
}

uint32_t Machine::port_poll_until_changed(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
    uint32_t passes = port == 0x61 ? rounds_until_tick(address, value, cpu_.port + cpu_.memory) : 0;
    if (passes > 0 && ram_[address] != value) return passes;
    do {
        (void)port_read(port);
        ++passes;
    } while (mem_read(segment, offset) == value);
    return passes;
}

uint32_t Machine::busy_wait_until_changed(uint32_t passes, uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
    uint32_t rounds = rounds_until_tick(address, value, cpu_.busy_pass * passes + cpu_.memory);
    if (rounds > 0 && ram_[address] != value) return rounds;
    do {
        busy_wait(passes);
        ++rounds;
    } while (mem_read(segment, offset) == value);
    return rounds;
}

uint64_t Machine::reads_before(picos span) const { return steps_in(span - 1, cpu_.port, port_reciprocal_); }

void Machine::sync_ticks() {
    while (next_tick_ <= now_) {
        if (interrupts_) {
            ++ticks_;
            std::memcpy(&ram_[TICK_ADDRESS], &ticks_, 4);
        } else {
            tick_pending_ = true;  // one interrupt waits; further ones are lost
        }
        next_tick_ += TICK_PERIOD;
    }
}

void Machine::set_interrupts(bool enabled) {
    now_ += cpu_.memory;
    if (now_ >= next_frame_) frames();
    sync_ticks();
    if (enabled && !interrupts_ && tick_pending_) {
        tick_pending_ = false;
        ++ticks_;
        std::memcpy(&ram_[TICK_ADDRESS], &ticks_, 4);
    }
    interrupts_ = enabled;
}

// The ROM and the memory above it (video memory is read inline).
uint8_t Machine::mem_read_slow(uint32_t address) {
    now_ += cpu_.memory;
    check_time();
    if (address < 0xC8000) return video_->rom_read(address);
    return ram_[address];
}

uint8_t Machine::mem_peek(uint32_t address) {
    address &= 0xFFFFF;
    if (address >= 0xA0000 && address < 0xC0000) return video_->mem_peek(address);
    if (address >= 0xC0000 && address < 0xC8000) return video_->rom_read(address);
    if (address >= TICK_ADDRESS && address < TICK_ADDRESS + 4) sync_ticks();
    return ram_[address];
}

void Machine::mem_write_slow(uint32_t address, uint8_t value) {
    now_ += cpu_.memory;
    if (address < 0xA0000) ram_[address] = value;
    if (now_ >= next_frame_) frames();
}

void Machine::int10(Int10Regs& regs) {
    now_ += cpu_.bios_call;
    ++video_bios_calls_;
    if ((regs.ax >> 8) == 0x00) {
        now_ += cpu_.mode_set;
        if (config_.terminal_screen) terminal_clear();
        mode_sets_.push_back({now_, (uint8_t)regs.ax});
    }
    video_->int10(regs);
    check_time();
}

// What the BIOS teletype (INT 10h AH=0Eh, which DOS's console device calls
// for every character) takes for a character: the call, the character's
// cell in video memory and the cursor's four CRTC writes; a scroll reads
// and writes the character and attribute of every cell that moves up and
// blanks the bottom row.  Charged alike in every mode.
picos Machine::teletype_time(bool scrolled) const {
    constexpr uint32_t COLUMNS = 80, ROWS = 25;
    picos t = cpu_.bios_call + cpu_.video + 4 * cpu_.port;
    if (scrolled) t += (4 * COLUMNS * (ROWS - 1) + 2 * COLUMNS) * cpu_.video;
    return t;
}

void Machine::console_write(const char* text, size_t length, bool host_lines) {
    now_ += cpu_.bios_call;
    // The screen first, so that a frame shown now has the text on it.  The
    // console device expands a tab to the next column that is a multiple
    // of 8, as DOS does; the rest goes to the BIOS teletype as it is.
    // Each character takes the teletype's time, so a program that floods
    // the console meets its time limit as it would on the PC.
    auto show = [&](const char* c, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            const uint8_t column = ram_[0x450], row = ram_[0x451];
            video_->teletype(&c[k], 1);
            // The cursor stayed on the bottom row: a line feed there, or a
            // character in its last column, scrolled the screen.
            const bool printed = c[k] != '\a' && c[k] != '\b' && c[k] != '\r' && c[k] != '\n';
            const bool scrolled = ram_[0x451] == row && row == 24 &&
                                  (c[k] == '\n' || (printed && ram_[0x450] == 0 && column != 0));
            now_ += teletype_time(scrolled);
        }
    };
    for (size_t i = 0; i < length; ++i) {
        if (host_lines && text[i] == '\n') show("\r", 1);
        if (text[i] == '\t') {
            static const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            show(blanks, size_t(8 - ram_[0x450] % 8));
            continue;
        }
        show(&text[i], 1);
    }
    // The text is kept as it comes for the run's result (and echoed to
    // standard output), but only its last CONSOLE_KEPT bytes: a program
    // that writes for ever cannot fill the host's memory.
    console_.append(text, length);
    if (console_.size() > 2 * CONSOLE_KEPT) console_.erase(0, console_.size() - CONSOLE_KEPT);
    if (config_.echo_console) write_console_text(text, length);
    check_time();
}

int Machine::key_ready() {
    now_ += cpu_.bios_call;
    check_time();
    check_interrupt();
    return keyboard_.ready() ? 1 : 0;
}

void Machine::frames() {
    if (!config_.watcher) {
        set_next_frame(~picos(0));
        return;
    }
    while (next_frame_ <= now_) {
        config_.watcher->frame(*this, next_frame_);
        ++frame_number_;
        set_next_frame(frame_number_ * config_.frame_period);
    }
    check_interrupt();
}

// The person's interrupt: at the monitor, or a signal from the host (Ctrl-C
// in the terminal the run was started from, kill), much as the PC's own
// Ctrl-Break key.
void Machine::check_interrupt() {
    if (interrupt_taken_) return;
    bool signalled = config_.catch_signals && take_interrupt_signal() != 0;
    if (!signalled && (!config_.watcher || !config_.watcher->interrupted())) return;
    interrupt_taken_ = true;
    if (on_interrupt_) {
        on_interrupt_();  // ends the run
        return;
    }
    keyboard_.press_break();
}

uint8_t Machine::key_read() {
    now_ += cpu_.bios_call;
    uint8_t key = '\r';
    while (!keyboard_.take(key)) check_interrupt();
    return key;
}

// A look at the keyboard buffer, part of the BIOS or DOS call that makes it
// (which is charged for itself).  A stream of keys is read ahead as far as
// the look goes (two bytes at most, for a Ctrl-Break).
int Machine::key_peek(size_t index) {
    if (index == 0) check_interrupt();
    return keyboard_.peek(index);
}

void Machine::push_keys(const std::string& keys) {
    if (config_.key_source == KeySource::script) keyboard_.type(keys);
}

void Machine::dos_call(uint8_t function) {
    check_interrupt();
    late_keys_call(function);
}

void Machine::late_keys_call(uint8_t function) {
    const MachineTestKnobs& t = config_.testing;
    if (t.late_keys_at_call > 0 && function == t.late_keys_function && ++late_calls_ == t.late_keys_at_call) {
        push_keys(t.late_keys);
        if (t.late_signal) ::raise(t.late_signal);
    }
}

void* Machine::mem_alloc(uint16_t size) {
    now_ += cpu_.bios_call;
    if (heap_used_ + size > config_.heap_limit) return nullptr;
    heap_used_ += size;
    blocks_.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
    return blocks_.back().get();
}

void Machine::exit(uint8_t code) {
    result_.exit_status = code;
    std::longjmp(static_cast<Exit*>(exit_point_)->point, 1);
}

void Machine::fail(std::string why) {
    result_.exit_status = -1;
    result_.failure = std::move(why);
    if (exit_point_ == nullptr) std::abort();
    std::longjmp(static_cast<Exit*>(exit_point_)->point, 1);
}

RunResult Machine::run_with(const std::function<void()>& program) {
    keyboard_.begin();  // a person's feed takes the terminal for the run
    if (config_.catch_signals) catch_interrupt_signals();

    Exit exit_point;
    exit_point_ = &exit_point;
    Machine* previous = active_machine_;
    active_machine_ = this;
    running_ = true;
    if (config_.watcher && config_.frame_period > 0) set_next_frame(0);  // the first at power-on
    if (setjmp(exit_point.point) == 0) program();
    running_ = false;
    set_next_frame(~picos(0));
    active_machine_ = previous;
    exit_point_ = nullptr;
    if (config_.catch_signals) release_interrupt_signals();
    keyboard_.end();
    for (OpenFile& f : files_) {
        if (f.fd >= 0) {
            ::close(f.fd);
            f.fd = -1;
        }
        f.device = 0;
    }
    if (card_) card_->finish(now_);
    if (console_.size() > CONSOLE_KEPT) console_.erase(0, console_.size() - CONSOLE_KEPT);
    result_.console = console_;
    result_.duration = now_;
    return result_;
}

}  // namespace sim
