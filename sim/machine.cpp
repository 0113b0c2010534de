#include "sim/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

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

uint8_t Machine::mem_peek(uint32_t address) {
    address &= 0xFFFFF;
    if (address >= 0xA0000 && address < 0xC0000) return video_->mem_peek(address);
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

void Machine::int10(Int10Regs& regs) {
    now_ += cpu_.bios_call;
    ++video_bios_calls_;
    if ((regs.ax >> 8) == 0x00) {
        now_ += cpu_.mode_set;
        if (config_.terminal_screen) {
            std::fputs("\x1b[H\x1b[2J", stdout);
            std::fflush(stdout);
        }
    }
    video_->int10(regs);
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
        // stream is read only as far as the program asks, a byte or two
        // ahead at most.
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
    ++keys_taken_;
    return key;
}

// A look at the keyboard buffer, part of the BIOS or DOS call that makes it
// (which is charged for itself).
int Machine::key_peek(size_t index) {
    switch (config_.key_source) {
    case KeySource::automatic:
        return '\r';
    case KeySource::script:
        return key_position_ + index < config_.keys.size() ? (uint8_t)config_.keys[key_position_ + index] : '\r';
    case KeySource::terminal:
        while (pending_keys_.size() <= index) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            unsigned char c;
            if (::poll(&p, 1, 0) <= 0 || ::read(STDIN_FILENO, &c, 1) != 1) return -1;
            pending_keys_.push_back(c);
        }
        return pending_keys_[index];
    case KeySource::stream:
        // Read ahead as far as the look goes (two bytes at most, for a
        // Ctrl-Break); past the end every key is the Enter of an exhausted
        // script.
        while (pending_keys_.size() <= index && !stream_ended_) {
            uint8_t c = stream_key();
            if (!stream_ended_) pending_keys_.push_back(c);
        }
        return pending_keys_.size() > index ? pending_keys_[index] : '\r';
    }
    return -1;
}

void Machine::push_keys(const std::string& keys) {
    if (config_.key_source == KeySource::script) config_.keys += keys;
}

// A DOS file name on the drive: the host file it stands for, or the DOS
// device it names, or the DOS error it meets.
struct Machine::DosName {
    enum Device { FILE = 0, NUL, CON, OTHER_DEVICE };
    int16_t error = 0;    // a DOS error code, 0 when the name is good
    int device = FILE;
    std::string host;     // the host path, for a file
    bool exists = false;
    bool directory = false;
    bool read_only = false;
};

namespace {

// DOS's reserved device names: in any folder, in any case and with any
// extension they name the device, never a file.
int device_named(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    for (char& c : base) c = (char)std::toupper((unsigned char)c);
    if (base == "NUL") return 1;
    if (base == "CON") return 2;
    if (base == "PRN" || base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4" ||
        base == "LPT1" || base == "LPT2" || base == "LPT3")
        return 3;
    return 0;
}

}  // namespace

// The drive C: is the host folder `directory`, which is also the current
// directory.  "\" and "/" both separate; a leading one is the root, which is
// where the current directory is anyway; ".." stops at the root; "C:" may
// lead, and any other drive letter is a path that does not exist.  A
// symbolic link in the drive is never followed (it might lead out of the
// folder): DOS has none, and the name is refused.  Anything but a folder or
// a regular file (a FIFO, a host device) is refused as well.
Machine::DosName Machine::resolve(const char* name) const {
    DosName n;
    std::string text(name);
    if (text.size() >= 2 && text[1] == ':') {
        if (std::toupper((unsigned char)text[0]) != 'C') {
            n.error = DOS_ERROR_PATH_NOT_FOUND;
            return n;
        }
        text.erase(0, 2);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
        std::string part = text.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        n.error = DOS_ERROR_PATH_NOT_FOUND;  // the root itself is no file
        return n;
    }
    std::string path = config_.directory;
    struct stat st;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        if (device_named(parts[i]) || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            n.error = DOS_ERROR_PATH_NOT_FOUND;
            return n;
        }
    }
    n.device = device_named(parts.back());
    if (n.device) return n;
    n.host = path + "/" + parts.back();
    if (::lstat(n.host.c_str(), &st) != 0) {
        if (errno != ENOENT) n.error = DOS_ERROR_ACCESS_DENIED;
        return n;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        n.error = DOS_ERROR_ACCESS_DENIED;
        return n;
    }
    n.exists = true;
    n.directory = S_ISDIR(st.st_mode);
    // A host file its owner may not write is a read-only file to DOS.  The
    // mode bits decide, not access(): to root every file is writable.
    n.read_only = (st.st_mode & S_IWUSR) == 0;
    return n;
}

// Opens a resolved name for writing.  The devices: NUL takes every byte and
// keeps none, CON is the console; PRN, AUX, COMn and LPTn open, but the
// simulated PC has no printer or serial line, so a write to one reports no
// byte written, as DOS does after a device that is not ready was answered
// Fail.  Create-new refuses a device name: a device always exists.
int16_t Machine::open_resolved(const char* name, const DosName& n, bool create_new) {
    if (n.error) return (int16_t)-n.error;
    int fd = -1;
    if (n.device) {
        if (create_new) return -DOS_ERROR_FILE_EXISTS;
    } else {
        if (n.exists && create_new) return -DOS_ERROR_FILE_EXISTS;
        if (n.exists && (n.directory || n.read_only)) return -DOS_ERROR_ACCESS_DENIED;
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (create_new ? O_EXCL : O_TRUNC);
        fd = ::open(n.host.c_str(), flags, 0666);
        if (fd < 0) return -DOS_ERROR_ACCESS_DENIED;
        files_written_.push_back(name);
    }
    files_.push_back({fd, name, n.device});
    return (int16_t)(FIRST_HANDLE + files_.size() - 1);
}

// A drive fault as the driver meets it when DOS's critical error is
// answered Fail (the native build has no interrupt vectors): the call fails.
int16_t Machine::drive_fault(bool look_up) const {
    if (config_.drive_fault == DriveFault::not_ready) return -DOS_ERROR_NOT_READY;
    if (config_.drive_fault == DriveFault::write_protect && !look_up) return -DOS_ERROR_WRITE_PROTECT;
    return 0;
}

int16_t Machine::file_create(const char* name) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    return open_resolved(name, resolve(name), false);
}

int16_t Machine::file_create_new(const char* name) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    return open_resolved(name, resolve(name), true);
}

uint16_t Machine::file_write(int16_t handle, const void* bytes, uint16_t count) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size()) return 0;
    OpenFile& f = files_[index];
    if (f.device == DosName::NUL) return count;
    if (f.device == DosName::CON) {
        console_write(static_cast<const char*>(bytes), count);
        return count;
    }
    if (f.device == DosName::OTHER_DEVICE || f.fd < 0) return 0;
    size_t n = count;
    if (disk_free_ >= 0 && (int64_t)n > disk_free_) n = (size_t)disk_free_;
    ssize_t written = n > 0 ? ::write(f.fd, bytes, n) : 0;
    if (written < 0) return 0;
    if (disk_free_ >= 0) disk_free_ -= written;
    return (uint16_t)written;
}

int16_t Machine::file_close(int16_t handle) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size()) return -DOS_ERROR_INVALID_HANDLE;
    OpenFile& f = files_[index];
    if (f.device) {
        f.device = 0;
        f.fd = -2;  // closed: neither a file nor a device any more
        return 0;
    }
    if (f.fd < 0) return -DOS_ERROR_INVALID_HANDLE;
    int rc = ::close(f.fd);
    f.fd = -1;
    return rc == 0 ? 0 : -DOS_ERROR_ACCESS_DENIED;
}

int16_t Machine::file_delete(const char* name) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    if (++deletes_ <= 32 && (config_.fail_deletes >> (deletes_ - 1) & 1)) return -DOS_ERROR_ACCESS_DENIED;
    DosName n = resolve(name);
    if (n.error) return (int16_t)-n.error;
    if (n.device) return -DOS_ERROR_ACCESS_DENIED;
    if (!n.exists) return -DOS_ERROR_FILE_NOT_FOUND;
    if (n.directory || n.read_only) return -DOS_ERROR_ACCESS_DENIED;
    return ::unlink(n.host.c_str()) == 0 ? 0 : -DOS_ERROR_ACCESS_DENIED;
}

// DOS's rename never replaces a file: an existing `to` is access denied.
int16_t Machine::file_rename(const char* from, const char* to) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    if (++renames_ <= 32 && (config_.fail_renames >> (renames_ - 1) & 1)) return -DOS_ERROR_ACCESS_DENIED;
    DosName a = resolve(from), b = resolve(to);
    if (a.error) return (int16_t)-a.error;
    if (b.error) return (int16_t)-b.error;
    if (a.device || b.device) return -DOS_ERROR_ACCESS_DENIED;
    if (!a.exists) return -DOS_ERROR_FILE_NOT_FOUND;
    if (a.directory || b.exists) return -DOS_ERROR_ACCESS_DENIED;
    if (::renameat2(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -DOS_ERROR_ACCESS_DENIED;
    // A host file system without the no-replace rename: `to` was checked
    // just above, and nothing else changes the drive meanwhile.
    return ::rename(a.host.c_str(), b.host.c_str()) == 0 ? 0 : -DOS_ERROR_ACCESS_DENIED;
}

int16_t Machine::file_attributes(const char* name) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(true)) return fault;
    DosName n = resolve(name);
    if (n.error) return (int16_t)-n.error;
    if (n.device || !n.exists) return -DOS_ERROR_FILE_NOT_FOUND;
    if (n.directory) return DOS_ATTR_DIRECTORY;
    return (int16_t)(DOS_ATTR_ARCHIVE | (n.read_only ? DOS_ATTR_READ_ONLY : 0));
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
        f.device = 0;
    }
    if (card_) card_->finish(now_);
    result_.console = console_;
    result_.duration = now_;
    return result_;
}

}  // namespace sim
