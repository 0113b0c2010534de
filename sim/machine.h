// The simulated PC: a virtual clock, the processor's costs, the BIOS timer
// tick and the interrupt flag, the port bus with the Lumigrab card, the
// display adapter and the speaker, real-mode memory, the keyboard, the
// console, DOS files as host files and a bounded heap.
//
// Virtual time advances only through the platform operations, each by the
// cost its processor profile gives, so the same inputs give the same bytes.
//
// machine.cpp has the clock, the tick, memory, the keyboard, the console,
// the heap and the run; machine_ports.cpp the port map (which device
// answers which ports) over port_bus.h, the bus; keyboard.h the keyboard's
// queue and its feeds; dos_disk.cpp the drive C: and its files; video*.cpp
// the display adapter, card.cpp the Lumigrab card; test_knobs.h what only
// tests set.  What the machine asks of the host program (its signals, the
// console's copy on standard output) is in host.h.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/keyboard.h"
#include "sim/profile.h"
#include "sim/port_bus.h"
#include "sim/scene.h"
#include "sim/test_knobs.h"
#include "sim/video.h"
#include "sim/watcher.h"

namespace sim {

// DOS error codes and file attributes of the simulated DOS.
enum : int16_t {
    DOS_ERROR_INVALID_FUNCTION = 1,
    DOS_ERROR_FILE_NOT_FOUND = 2,
    DOS_ERROR_PATH_NOT_FOUND = 3,
    DOS_ERROR_TOO_MANY_FILES = 4,
    DOS_ERROR_ACCESS_DENIED = 5,
    DOS_ERROR_INVALID_HANDLE = 6,
    DOS_ERROR_INVALID_ACCESS = 12,
    DOS_ERROR_WRITE_PROTECT = 19,
    DOS_ERROR_NOT_READY = 21,
    DOS_ERROR_FILE_EXISTS = 80,
};
enum : uint8_t { DOS_ATTR_READ_ONLY = 0x01, DOS_ATTR_DIRECTORY = 0x10, DOS_ATTR_ARCHIVE = 0x20 };

// A fault of the drive C: that DOS reports as a critical error.
enum class DriveFault {
    none,
    write_protect,  // every create, delete and rename fails
    not_ready,      // every access fails (an empty floppy drive)
};

enum class KeySource {
    automatic,  // every wait for a key is answered at once
    script,     // the bytes of `keys`, then answered at once
    terminal,   // key presses of the person at the machine, from `key_feed`
                // (the monitor's views, or the host's terminal)
    stream,     // the keys of `key_feed` (standard input read one key at a
                // time as the program looks for it); then answered at once
};

struct MachineConfig {
    Scene scene = Scene::test_card();
    std::optional<uint16_t> board_port = 0x220;  // none: no card
    CpuProfile cpu = default_cpu_profile();
    AdapterFamily adapter = AdapterFamily::vga;
    KeySource key_source = KeySource::automatic;
    std::string keys;                   // for KeySource::script
    // For KeySource::terminal and KeySource::stream: the host's feed of
    // keys (host/key_feeds.h, apps/monitor.h).  Without one, every wait is
    // answered at once.
    KeyFeed* key_feed = nullptr;
    int64_t signal_loss_after = -1;     // fields; -1 never
    picos signal_offset = 0;            // how far the camera's signal had run at power-on
    CardDefect card_defect = CardDefect::none;
    SignalConfig signal;                // the camera's standard and what its signal suffers
    uint32_t heap_limit = 48 * 1024;    // bytes the program may allocate
    // Bytes the drive C: still takes; -1: the host folder's free space, at
    // most 2 GiB (what a FAT16 drive holds).
    int64_t disk_free = -1;
    // The host folder that is the root of the simulated DOS's one drive,
    // C:, and its current directory.  No file operation reaches outside it.
    std::string directory = ".";
    DriveFault drive_fault = DriveFault::none;
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run as the person's
    // interrupt at the monitor does (the host programs' runs).
    bool catch_signals = false;
    bool echo_console = false;          // copy console output to standard output
    bool terminal_screen = false;       // clear the terminal when a mode is set
    picos time_limit = 600 * PS_PER_S;  // a run past this much virtual time fails
    // The monitor and the person at the machine, or none.  It is shown a
    // frame every `frame_period` of virtual time, from the run's start.
    Watcher* watcher = nullptr;
    picos frame_period = PS_PER_S / 30;
    // Polls that cannot see a change are answered in bulk (waits on the
    // card's status, busy-wait loops, an emulated program's poll loops),
    // with the same bytes as one by one.  Off: every poll is carried out
    // on its own (the host programs and the tests' harness turn it off
    // when the environment has LUMI_EXACT=1: host/environment.h).
    bool fast_forward = true;
    // What only tests set (sim/test_knobs.h): all off in the programs' runs.
    MachineTestKnobs testing;
};

// The most console text a run keeps: its last 1 MiB.
constexpr size_t CONSOLE_KEPT = 1 << 20;

struct RunResult {
    int exit_status = -1;
    std::string console;  // the last CONSOLE_KEPT bytes the program wrote
    picos duration = 0;
    std::string failure;  // set when the run was ended by the machine
};

// How a run ends: exit() and fail() leave the program by longjmp, straight
// back to run_with, and so does every operation that can end the run on
// the way (one that passes the time limit, or takes the person's
// interrupt: nearly every platform operation).  A longjmp runs no
// destructor on the way.  So the program, and everything it calls that
// can reach the machine, keeps no local that owns memory or another
// resource across such a call: what it needs goes into objects that
// outlive the run (the machine's, or the DOS runner's own buffers).
class Machine {
public:
    explicit Machine(MachineConfig config);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The person's interrupt (at the monitor, or a signal from the host)
    // has reached the machine and ended, or is ending, the run.
    bool interrupt_taken() const { return interrupt_taken_; }

    // Runs `program` as the machine's program to its exit (DOS's
    // terminate, exit() below) or to a failure of the run: the machine is
    // the active one meanwhile, and afterwards its files are closed and
    // the card's watch ends.  One run per machine.  (targets/sim/ runs
    // the driver this way.)
    RunResult run_with(const std::function<void()>& program);

    // The machine the platform operations act on (the one running).
    static Machine* active() { return active_machine_; }

    picos now() const { return now_; }
    const MachineConfig& config() const { return config_; }
    VideoAdapter& video() { return *video_; }
    Card* card() { return card_.get(); }
    bool interrupts_enabled() const { return interrupts_; }
    // Changes of the speaker's data bit (bit 1 of port 61h).
    uint32_t speaker_clicks() const { return system_control_.speaker_clicks; }
    // The first 64 names the run created or opened for writing.
    const std::vector<std::string>& files_written() const { return files_written_; }
    uint32_t video_bios_calls() const { return video_bios_calls_; }
    // Every INT 10h AH=00h call (a bus analyser's log of the mode sets):
    // the mode asked for in AL (bit 7, keep the video memory, included) and
    // the time the adapter took it, once the call's cost had passed.
    struct ModeSet {
        picos time;
        uint8_t mode;
    };
    const std::vector<ModeSet>& mode_sets() const { return mode_sets_; }
    // A write to a watched port, as the bus analyser records it.
    struct PortWrite {
        uint16_t port;
        uint8_t value;
        picos time;
        bool interrupts;  // the processor's interrupt flag at the write
    };
    // Records every later write to `port` (a bus analyser on that port).
    void watch_port_writes(uint16_t port) {
        watched_ports_[port] = true;
        ack_port_ = NO_PORT;  // the acknowledge too goes by the slow path, which records it
    }
    const std::vector<PortWrite>& port_writes() const { return port_writes_; }
    // Reads of a port below 400h that nothing answers (a bus analyser's view).
    uint32_t empty_port_reads(uint16_t port) const { return port < 0x400 ? empty_port_reads_[port] : 0; }

    // Platform operations.
    //
    // The ports: the card's status read, its acknowledge and port 61h are
    // answered here, inline, for they are polled all the time (the card's
    // handshake, the speed measurement); every other access goes through
    // the port bus to the device that answers it (machine_ports.cpp says
    // which device answers which ports).
    uint8_t port_read(uint16_t port) {
        now_ += cpu_.port;
        if (now_ >= next_frame_) frames();
        if (card_ && (uint16_t)(port - card_base_) == 0) return card_->read_status(now_);
        if (port == 0x61) {  // the system control port (the speed measurement polls it)
            check_time();
            return system_control_.latch;
        }
        return port_read_slow(port);
    }
    [[gnu::always_inline]] void port_write(uint16_t port, uint8_t value) {
        if (port == ack_port_) {  // the acknowledge
            now_ += cpu_.port;
            if (now_ >= next_frame_) frames();
            card_->acknowledge(value, now_);
            return;
        }
        port_write_slow(port, value);
    }
    // Reads `port` until (status & mask) == value and returns that status;
    // each read that does not match uses one of `budget`, and when none is
    // left, -1.  The same reads, one by one, as a loop of port_read; with
    // fast-forwarding on, the reads of the card's status that cannot see a
    // change are counted in bulk.
    [[gnu::always_inline]] int16_t port_wait(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget) {
        if (port == wait_port_) {
            // A clean signal: straight to the read that matches.
            const Card::Wait kind = Card::wait_kind(mask, value);
            if (kind == Card::Wait::ready_low && card_->next_window_wait(now_, budget, wait_limit_)) return card_->last_status();
            if (kind == Card::Wait::ready_high && card_->window_end_wait(now_, budget, wait_limit_)) return card_->last_status();
            if (card_->grid_wait(now_, kind, budget, wait_limit_)) return card_->last_status();
        }
        return port_wait_slow(port, mask, value, budget);
    }
    // Waits for a long pulse on `bit`: waits until it reads 0, busy waits
    // `passes`, reads again and starts over while it reads 1; false when
    // the reads that find the bit at 1 used up `budget`.  The same reads
    // and waits as a loop of port_wait, busy_wait and port_read; with
    // fast-forwarding on, the card carries out the rounds of a clean
    // signal's short pulses at once.
    bool port_wait_pulse(uint16_t port, uint8_t bit, uint32_t passes, uint32_t& budget);
    // Reads `port`, then the byte at segment:offset, until that byte
    // differs from `value`: the number of passes.  The same reads as a loop
    // of port_read and mem_read; with fast-forwarding on, the passes of a
    // wait for the BIOS tick on port 61h are counted in bulk.
    uint32_t port_poll_until_changed(uint16_t port, uint16_t segment, uint16_t offset, uint8_t value);
    // Busy waits `passes`, then reads the byte at segment:offset, until that
    // byte differs from `value`: the number of rounds.  With fast-forwarding
    // on, the rounds of a wait for the BIOS tick are counted in bulk.
    uint32_t busy_wait_until_changed(uint32_t passes, uint16_t segment, uint16_t offset, uint8_t value);
    // Until this machine time (exclusive) a read of the card's status port
    // returns `status` and changes nothing but the clock, no frame of the
    // watcher is due and the run's time limit is not passed: polls meanwhile
    // need not be made one by one.  At most now() when fast-forwarding is
    // off, there is no card or the next read has an effect of its own.
    picos card_quiet_until(uint8_t& status) const {
        if (!config_.fast_forward || !card_) return 0;
        picos q = card_->quiet_until(status);
        return std::min(q, wait_limit_);
    }
    // Charges the clock for work done within card_quiet_until (polls of
    // the card and the instructions between them).
    void skip_time(picos t) { now_ += t; }
    // For an emulated program's polls of the BIOS tick and of port 61h:
    // until this machine time (exclusive) a read of the tick (0040:006Ch)
    // returns what it returns now, no frame of the watcher is due and the
    // run's time limit is not passed, so that such polls meanwhile need
    // not be made one by one (and are charged with skip_time).  At most
    // now() when fast-forwarding is off or the tick is due.  With
    // interrupts masked the tick stands still.
    picos tick_quiet_until() const {
        if (!config_.fast_forward) return 0;
        picos q = interrupts_ ? next_tick_ : ~picos(0);
        return std::min(q, wait_limit_);
    }
    // What a read of port 61h returns now, at no cost (reads of it have no
    // effect but their time).
    uint8_t system_control_latch() const { return system_control_.latch; }
    void busy_wait(uint32_t passes) {
        now_ += cpu_.busy_pass * passes;
        check_time();
    }
    // Time the processor spent on its own work (an emulated program's instructions).
    void advance(picos t) {
        now_ += t;
        check_time();
    }
    void set_interrupts(bool enabled);
    uint8_t mem_read(uint16_t segment, uint16_t offset) {
        uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
        if (address - 0xA0000 < 0x20000) {  // video memory
            now_ += cpu_.video;
            return video_->mem_read(address);
        }
        if (address >= 0xC0000) return mem_read_slow(address);
        now_ += cpu_.memory;
        check_time();
        if (address - 0x46C < 4 && next_tick_ <= now_) sync_ticks();  // the BIOS tick count
        return ram_[address];
    }
    void mem_write(uint16_t segment, uint16_t offset, uint8_t value) {
        const uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
        if (address - 0xA0000 < 0x20000) {  // video memory
            now_ += cpu_.video;
            video_->mem_write(address, value);
            if (now_ >= next_frame_) frames();
            return;
        }
        mem_write_slow(address, value);
    }
    // What mem_read of this physical address would return now, at no cost
    // and with no effect on the adapter (the emulated processor's checks
    // look at an operand before the instruction reads it).
    uint8_t mem_peek(uint32_t address);
    void int10(Int10Regs& regs);
    // Console output: recorded as written (the last CONSOLE_KEPT bytes), and
    // shown on the screen by the BIOS teletype (tabs expanded to stops 8
    // columns apart), each character taking the teletype's time.
    // `host_lines`: the text's line ends are "\n" alone, as the native
    // driver's are, and each reaches the screen as CR LF (as the DOS
    // program's runtime turns it into CR LF for DOS).
    void console_write(const char* text, size_t length, bool host_lines = false);
    int key_ready();
    uint8_t key_read();
    // The key `index` places ahead, not taken and without waiting; -1 when
    // none is there yet.
    int key_peek(size_t index);
    uint64_t keys_taken() const { return keyboard_.taken(); }
    void push_keys(const std::string& keys);  // more keys at the end of a key script
    // The native driver's DOS calls (INT 21h function `function`) pass here
    // first, as the DOS program's reach the DOS runner: an interrupt that
    // is waiting is taken (DOS looks for a break at its calls), and the
    // late keys' knob counts them.
    void dos_call(uint8_t function);
    // Counts a DOS call (INT 21h function `function`, the native driver's
    // or the DOS program's) for the late keys' knob (MachineTestKnobs): at
    // the call it names, its keys join the script and its signal is raised.
    void late_keys_call(uint8_t function);
    // What ends the run when the person interrupts it at the watcher (the
    // native driver's abandoning of the run).  Without one, the interrupt
    // is a Ctrl-Break typed at the keyboard: the two bytes 00h 00h join the
    // keys, for an emulated program's BIOS to raise.
    void on_interrupt(std::function<void()> handler) { on_interrupt_ = std::move(handler); }
    // The simulated DOS's file services.  A failure returns the negated
    // DOS error code (DOS_ERROR_..., at the top).
    int16_t file_create(const char* name);      // create or truncate
    int16_t file_create_new(const char* name);  // fails when the name exists
    // Opens an existing file (or a device): `access` 0 read, 1 write, 2 both.
    int16_t file_open(const char* name, uint8_t access);
    uint16_t file_write(int16_t handle, const void* bytes, uint16_t count);
    // As file_write, or the negated DOS error (a handle that is not open,
    // or open for reading only).
    int32_t write_handle(int16_t handle, const void* bytes, uint16_t count);
    // How many of `count` bytes write_handle would read from `bytes`: all
    // for the console, none for the other devices (they keep nothing) or a
    // handle it refuses, as many as fit for a file (none on a full drive).
    uint16_t write_takes(int16_t handle, uint16_t count) const;
    // Moves the file pointer (DOS's AH=42h): the new one, or the negated
    // DOS error.
    int64_t file_seek(int16_t handle, uint8_t origin, int32_t offset);
    // The bytes drive C: still takes.
    int64_t disk_free() const { return disk_free_; }
    int16_t file_close(int16_t handle);
    int16_t file_delete(const char* name);
    int16_t file_rename(const char* from, const char* to);  // never replaces `to`
    int16_t file_attributes(const char* name);  // DOS_ATTR_... bits
    void* mem_alloc(uint16_t size);
    // Ends the run with exit status `code` (DOS's terminate), by longjmp
    // (see above the class).
    [[noreturn]] void exit(uint8_t code);
    // Ends the run as a failure, by longjmp as exit() does: the message is
    // taken by value and moved away, so that no string of the caller's is
    // left holding memory.
    [[noreturn]] void fail(std::string why);

private:
    void attach_devices();
    uint8_t port_read_slow(uint16_t port);
    int16_t port_wait_slow(uint16_t port, uint8_t mask, uint8_t value, uint32_t& budget);
    void port_write_slow(uint16_t port, uint8_t value);
    // The rounds, each `round` long and ending with a read of the tick at
    // `address`, until the tick differs from `value`, carried out at once;
    // 0 (nothing done) when that cannot be told simply.
    uint32_t rounds_until_tick(uint32_t address, uint8_t value, picos round);
    uint8_t mem_read_slow(uint32_t address);
    picos teletype_time(bool scrolled) const;
    void mem_write_slow(uint32_t address, uint8_t value);
    uint64_t reads_before(picos span) const;  // the k >= 0 with k * port < span
    void sync_ticks();
    // Shows the frames that are due and ends the run past its time limit.
    void check_time() {
        if (now_ >= next_frame_) frames();
        if (now_ > config_.time_limit) fail("the run went past its virtual-time limit");
    }
    // Shows the watcher every frame time the clock has reached, then takes
    // an interrupt it reports.
    void frames();
    void check_interrupt();
    struct DosName;
    DosName resolve(const char* name) const;
    int16_t open_resolved(const char* name, const DosName& n, bool create_new, int access);
    static int64_t drive_space(const MachineConfig& config);
    void free_space(int64_t bytes);
    int16_t drive_fault(bool look_up) const;

    MachineConfig config_;
    CpuProfile cpu_;
    uint64_t port_reciprocal_ = 0;
    bool skip_card_polls_ = false;  // port_wait answers the card's polls in bulk
    // The port whose waits port_wait answers through the card's own
    // (skip_card_polls_), and the one whose writes go straight to the
    // card's acknowledge (the card's, unless port writes are watched), or
    // NO_PORT.
    static constexpr uint32_t NO_PORT = 0x10000;
    uint32_t wait_port_ = NO_PORT;
    uint32_t ack_port_ = NO_PORT;
    picos now_ = 0;

    // Interrupts and the BIOS timer tick.
    bool interrupts_ = true;
    bool tick_pending_ = false;
    picos next_tick_;
    uint32_t ticks_ = 0;

    std::unique_ptr<Card> card_;
    uint16_t card_base_ = 0;
    std::unique_ptr<VideoAdapter> video_;
    // The system control port, 61h: a latch whose bit 1 drives the speaker.
    struct SystemControl {
        uint8_t latch = 0x30;
        uint32_t speaker_clicks = 0;
    };
    SystemControl system_control_;
    uint32_t video_bios_calls_ = 0;
    std::vector<ModeSet> mode_sets_;
    std::vector<bool> watched_ports_ = std::vector<bool>(0x10000, false);
    std::vector<PortWrite> port_writes_;
    std::vector<uint32_t> empty_port_reads_ = std::vector<uint32_t>(0x400, 0);  // of ports below 400h
    // The devices' ports, for every access that port_read and port_write
    // do not answer inline.
    PortBus bus_;
    // The first megabyte, zero at power-on; its pages come from the system
    // as the run first touches them (most it never does).
    struct FreeRam {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], FreeRam> ram_;

    // The watcher's frames.
    picos next_frame_ = ~picos(0);
    picos wait_limit_ = 0;  // the earlier of next_frame_ and the time limit's end
    void set_next_frame(picos t) {
        next_frame_ = t;
        wait_limit_ = std::min(t, config_.time_limit + 1);
    }
    uint64_t frame_number_ = 0;
    bool interrupt_taken_ = false;
    int late_calls_ = 0;  // the DOS calls late_keys_call has counted
    std::function<void()> on_interrupt_;

    Keyboard keyboard_;

    // Console.
    std::string console_;

    // Files.
    struct OpenFile {
        int fd = -1;     // with no device, -1: the handle is free
        std::string name;
        int device = 0;  // a DOS device (DosName::Device), not a host file
        int64_t position = 0, size = 0;
        bool writable = true;
    };
    std::vector<OpenFile> files_;
    std::vector<std::string> files_written_;
    int64_t disk_free_;
    int renames_ = 0;
    int deletes_ = 0;

    // Heap.
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint32_t heap_used_ = 0;

    struct Exit;
    static inline Machine* active_machine_ = nullptr;
    bool running_ = false;
    RunResult result_;
    void* exit_point_ = nullptr;
};

}  // namespace sim
