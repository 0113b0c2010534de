#include "sim/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

namespace sim {

namespace {

constexpr picos TICK_PERIOD = 54925493 * PS_PER_NS;  // 65536 / 1193182 s
constexpr uint32_t TICK_AT_POWER_ON = 1234567;        // about 18:50 after midnight
constexpr uint32_t TICK_ADDRESS = 0x46C;
constexpr int FIRST_HANDLE = 5;

struct termios saved_termios;
bool termios_saved = false;

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = false;
    }
}

// A run interrupted from the keyboard or killed leaves the terminal as it
// found it.
void restore_terminal_and_die(int signal_number) {
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

struct Machine::Exit {
    std::jmp_buf point;
};

Machine::Machine(MachineConfig config)
    : config_(std::move(config)), cpu_(config_.cpu), next_tick_(TICK_PERIOD), ram_(1 << 20, 0),
      disk_free_(config_.disk_free) {
    if (config_.board_port) {
        card_base_ = *config_.board_port;
        card_ = std::make_unique<Card>(card_base_, config_.scene, config_.signal_loss_after, config_.signal_offset,
                                       config_.card_defect);
    }
    video_ = std::make_unique<VideoAdapter>(config_.adapter);
    ticks_ = TICK_AT_POWER_ON;
    std::memcpy(&ram_[TICK_ADDRESS], &ticks_, 4);
}

Machine::~Machine() {
    for (OpenFile& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
    }
}

uint8_t Machine::port_read_slow(uint16_t port) {
    check_time();
    if (video_->handles_port(port)) return video_->port_read(port);
    if (port == 0x61) return port61_;
    if (card_ && (uint16_t)(port - card_base_) < 3) return 0xFF;  // write-only registers
    if (port < 0x400) ++empty_port_reads_[port];
    return 0xFF;  // nothing drives the bus
}

void Machine::port_write(uint16_t port, uint8_t value) {
    now_ += cpu_.port;
    if (watched_ports_[port]) port_writes_.push_back({port, value, now_});
    if (card_ && (uint16_t)(port - card_base_) < 3) {
        card_->write((uint16_t)(port - card_base_), value, now_);
    } else if (video_->handles_port(port)) {
        video_->port_write(port, value);
    } else if (port == 0x61) {
        if ((value ^ port61_) & 2) ++speaker_clicks_;
        port61_ = value;
    }
}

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
    sync_ticks();
    if (enabled && !interrupts_ && tick_pending_) {
        tick_pending_ = false;
        ++ticks_;
        std::memcpy(&ram_[TICK_ADDRESS], &ticks_, 4);
    }
    interrupts_ = enabled;
}

uint8_t Machine::mem_read(uint16_t segment, uint16_t offset) {
    uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
    if (address >= 0xA0000 && address < 0xC0000) {
        now_ += cpu_.video;
        return video_->mem_read(address);
    }
    now_ += cpu_.memory;
    check_time();
    if (address >= 0xC0000 && address < 0xC8000) return video_->rom_read(address);
    if (address >= TICK_ADDRESS && address < TICK_ADDRESS + 4) sync_ticks();
    return ram_[address];
}

void Machine::mem_write(uint16_t segment, uint16_t offset, uint8_t value) {
    uint32_t address = ((uint32_t)segment * 16 + offset) & 0xFFFFF;
    if (address >= 0xA0000 && address < 0xC0000) {
        now_ += cpu_.video;
        video_->mem_write(address, value);
        return;
    }
    now_ += cpu_.memory;
    if (address < 0xA0000) ram_[address] = value;
}

void Machine::int10(video_regs& regs) {
    now_ += cpu_.bios_call;
    ++video_bios_calls_;
    if ((regs.ax >> 8) == 0x00) {
        now_ += cpu_.mode_set;
        if (config_.terminal_screen) {
            std::fputs("\x1b[H\x1b[2J", stdout);
            std::fflush(stdout);
        }
    }
    Int10Regs r;
    r.ax = regs.ax;
    r.bx = regs.bx;
    r.cx = regs.cx;
    r.dx = regs.dx;
    r.buffer = static_cast<uint8_t*>(regs.buffer);
    video_->int10(r);
    regs.ax = r.ax;
    regs.bx = r.bx;
    regs.cx = r.cx;
    regs.dx = r.dx;
    check_time();
}

void Machine::console_write(const char* text, size_t length) {
    now_ += cpu_.bios_call;
    console_.append(text, length);
    if (config_.echo_console) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
    }
}

bool Machine::next_key(uint8_t& key, bool wait) {
    switch (config_.key_source) {
    case KeySource::automatic:
        key = '\r';
        return true;
    case KeySource::script:
        key = key_position_ < config_.keys.size() ? (uint8_t)config_.keys[key_position_] : '\r';
        return true;
    case KeySource::terminal: {
        if (!pending_keys_.empty()) {
            key = pending_keys_.front();
            return true;
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, wait ? -1 : 0) > 0) {
            unsigned char c;
            if (::read(STDIN_FILENO, &c, 1) == 1) {
                pending_keys_.push_back(c);
                key = c;
                return true;
            }
        }
        if (!wait) ::usleep(1000);  // a person is typing: do not spin the host
        return false;
    }
    case KeySource::stream:
        // As for a script, a key is always ready: the stream's next byte or,
        // once the stream has ended, the Enter that answers every wait.  A
        // check that finds no byte held waits for the next one (or the end),
        // so that its answer and the key never depend on when the bytes
        // arrive; the byte is held until the program reads it.  An endless
        // stream is read only as far as the program asks, one byte ahead at
        // most.
        if (pending_keys_.empty()) {
            if (stream_ended_) {
                key = '\r';
                return true;
            }
            uint8_t c = stream_key();
            if (stream_ended_) {
                key = '\r';
                return true;
            }
            pending_keys_.push_back(c);
        }
        key = pending_keys_.front();
        return true;
    }
    return false;
}

uint8_t Machine::stream_key() {
    while (!stream_ended_) {
        unsigned char c;
        ssize_t n = ::read(config_.key_fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for the byte all the same, so
            // that the keys do not depend on timing.
            struct pollfd p = {config_.key_fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        stream_ended_ = true;  // the end of the stream, or an error: no more keys
    }
    return '\r';
}

int Machine::key_ready() {
    now_ += cpu_.bios_call;
    check_time();
    uint8_t key;
    return next_key(key, false) ? 1 : 0;
}

uint8_t Machine::key_read() {
    now_ += cpu_.bios_call;
    uint8_t key = '\r';
    while (!next_key(key, true)) {
    }
    if (config_.key_source == KeySource::script && key_position_ < config_.keys.size()) ++key_position_;
    if ((config_.key_source == KeySource::terminal || config_.key_source == KeySource::stream) && !pending_keys_.empty())
        pending_keys_.erase(pending_keys_.begin());
    return key;
}

std::string Machine::host_path(const char* name) const {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!path.empty() && path[0] != '/') path = config_.directory + "/" + path;
    return path;
}

int16_t Machine::file_create(const char* name) {
    now_ += cpu_.bios_call;
    std::string path = host_path(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return -1;
    files_.push_back({fd, name});
    files_written_.push_back(name);
    return (int16_t)(FIRST_HANDLE + files_.size() - 1);
}

uint16_t Machine::file_write(int16_t handle, const void* bytes, uint16_t count) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size() || files_[index].fd < 0) return 0;
    size_t n = count;
    if (disk_free_ >= 0 && (int64_t)n > disk_free_) n = (size_t)disk_free_;
    ssize_t written = n > 0 ? ::write(files_[index].fd, bytes, n) : 0;
    if (written < 0) return 0;
    if (disk_free_ >= 0) disk_free_ -= written;
    return (uint16_t)written;
}

int16_t Machine::file_close(int16_t handle) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size() || files_[index].fd < 0) return -1;
    int rc = ::close(files_[index].fd);
    files_[index].fd = -1;
    return rc == 0 ? 0 : -1;
}

int16_t Machine::file_delete(const char* name) {
    now_ += cpu_.bios_call;
    return ::unlink(host_path(name).c_str()) == 0 ? 0 : -1;
}

int16_t Machine::file_rename(const char* from, const char* to) {
    now_ += cpu_.bios_call;
    return ::rename(host_path(from).c_str(), host_path(to).c_str()) == 0 ? 0 : -1;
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

RunResult Machine::run(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back("LUMIGRAB");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return run_with([&] {
        reset_program_data();
        lumigrab_main((int)words.size(), argv.data());
    });
}

RunResult Machine::run_with(const std::function<void()>& program) {
    if (config_.key_source == KeySource::terminal && isatty(STDIN_FILENO) && !termios_saved) {
        if (tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
            termios_saved = true;
            std::atexit(restore_terminal);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_terminal_and_die);
            struct termios raw = saved_termios;
            raw.c_lflag &= ~(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
    }

    Exit exit_point;
    exit_point_ = &exit_point;
    Machine* previous = active_machine_;
    active_machine_ = this;
    running_ = true;
    if (setjmp(exit_point.point) == 0) program();
    running_ = false;
    active_machine_ = previous;
    exit_point_ = nullptr;
    restore_terminal();
    for (OpenFile& f : files_) {
        if (f.fd >= 0) {
            ::close(f.fd);
            f.fd = -1;
        }
    }
    if (card_) card_->finish(now_);
    result_.console = console_;
    result_.duration = now_;
    return result_;
}

}  // namespace sim
