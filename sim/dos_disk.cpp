// The simulated DOS's one drive, C:, over a host folder: DOS names and
// paths, the reserved device names, handles, and the drive's faults.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/machine.h"

namespace sim {

namespace {

// Handles 0 to 4 are DOS's own (the console, AUX and PRN); a program's
// handle table has 20.
constexpr int FIRST_HANDLE = 5;
constexpr size_t MOST_FILES = 20 - FIRST_HANDLE;
// The most a FAT16 drive holds (65,536 clusters of 32 KB), and the most a
// file holds: DOS keeps its size in 32 bits.
constexpr int64_t DRIVE_LIMIT = int64_t(1) << 31;
constexpr int64_t FILE_LIMIT = (int64_t(1) << 32) - 1;

}  // namespace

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
    int64_t size = 0;
};

namespace {

std::string dos_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    return text;
}

// DOS's reserved device names: in any folder, in any case and with any
// extension they name the device, never a file.
int device_named(const std::string& component) {
    std::string base = dos_upper(component.substr(0, component.find('.')));
    if (base == "NUL") return 1;
    if (base == "CON") return 2;
    if (base == "PRN" || base == "AUX" || base == "CLOCK$" || base == "COM1" || base == "COM2" || base == "COM3" ||
        base == "COM4" || base == "LPT1" || base == "LPT2" || base == "LPT3")
        return 3;
    return 0;
}

// A character DOS takes in no file name: the control characters, DEL, the
// wildcards and the characters its command line gives a meaning.
bool refused_character(unsigned char c) {
    return c < 0x20 || c == 0x7F || (c != 0 && std::strchr("\"*+,:;<=>?[]|", c) != nullptr);
}

// One part of a path, blanks already dropped, as DOS takes it into its
// directory: the name cut to 8 characters and the extension to 3, a dot
// with nothing after it dropped.  A refused character is "path not found";
// a second dot is "file not found" in the last part, "path not found" in a
// folder's.
int16_t dos_part(const std::string& part, bool last, std::string& out) {
    for (char c : part) {
        if (refused_character((unsigned char)c)) return DOS_ERROR_PATH_NOT_FOUND;
    }
    size_t dot = part.find('.');
    if (dot != std::string::npos && part.find('.', dot + 1) != std::string::npos)
        return last ? DOS_ERROR_FILE_NOT_FOUND : DOS_ERROR_PATH_NOT_FOUND;
    std::string base = part.substr(0, dot), extension = dot == std::string::npos ? "" : part.substr(dot + 1);
    out = base.substr(0, 8);
    if (!extension.empty()) out += "." + extension.substr(0, 3);
    return 0;
}

// The entry of the host folder `folder` that the DOS name `name` finds:
// the one of that very name, else one that differs from it only in the
// case of its letters (the first of those in byte order, so that the
// answer does not hang on the order the host lists them); "" when none.
std::string find_entry(const std::string& folder, const std::string& name) {
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return "";
    const std::string wanted = dos_upper(name);
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (dos_upper(entry) == wanted && (found.empty() || entry < found)) found = entry;
    }
    ::closedir(d);
    return found;
}

}  // namespace

// The drive C: is the host folder `directory`, which is also the current
// directory.  "\" and "/" both separate; a leading one is the root, which is
// where the current directory is anyway; ".." stops at the root; "C:" may
// lead, and any other drive letter is a path that does not exist.  Each
// part is cut to DOS's 8.3 and found in its host folder without regard to
// case; a new file takes the case the program gave it.  A symbolic link in
// the drive is never followed (it might lead out of the folder): DOS has
// none, and the name is refused.  Anything but a folder or a regular file
// (a FIFO, a host device) is refused as well.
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
    // DOS drops the blanks of a name (a directory entry pads with them).
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    const size_t last_start = text.find_last_of("\\/", text.find_last_not_of("\\/"));
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
        std::string part = text.substr(start, i - start);
        const bool last = last_start == std::string::npos ? start == 0 : start == last_start + 1;
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        std::string dos;
        if (int16_t error = dos_part(part, last, dos)) {
            n.error = error;
            return n;
        }
        parts.push_back(dos);
    }
    if (parts.empty()) {
        n.error = DOS_ERROR_PATH_NOT_FOUND;  // the root itself is no file
        return n;
    }
    std::string path = config_.directory;
    struct stat st;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string entry = device_named(parts[i]) ? "" : find_entry(path, parts[i]);
        if (entry.empty()) {
            n.error = DOS_ERROR_PATH_NOT_FOUND;
            return n;
        }
        path += "/" + entry;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            n.error = DOS_ERROR_PATH_NOT_FOUND;
            return n;
        }
    }
    n.device = device_named(parts.back());
    if (n.device) return n;
    std::string entry = find_entry(path, parts.back());
    n.host = path + "/" + (entry.empty() ? parts.back() : entry);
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
    n.size = st.st_size;
    // A host file its owner may not write is a read-only file to DOS.  The
    // mode bits decide, not access(): to root every file is writable.
    n.read_only = (st.st_mode & S_IWUSR) == 0;
    return n;
}

// Opens a resolved name: for writing, created or truncated, unless
// `access` is given (DOS's open of an existing file: 0 read, 1 write, 2
// both).  The devices: NUL takes every byte and keeps none, CON is the
// console; PRN, AUX, CLOCK$, COMn and LPTn open and take every byte, but
// the simulated PC has nothing attached to them, so the bytes go nowhere.
// Create-new refuses a device name: a device always exists.
int16_t Machine::open_resolved(const char* name, const DosName& n, bool create_new, int access) {
    if (n.error) return (int16_t)-n.error;
    // DOS gives the lowest handle free: a closed one is used again.
    size_t slot = 0;
    while (slot < files_.size() && (files_[slot].device || files_[slot].fd >= 0)) ++slot;
    if (slot == MOST_FILES) return -DOS_ERROR_TOO_MANY_FILES;
    OpenFile f;
    f.name = name;
    f.device = n.device;
    if (!n.device) {
        if (n.exists && create_new) return -DOS_ERROR_FILE_EXISTS;
        if (access >= 0) {
            if (!n.exists) return -DOS_ERROR_FILE_NOT_FOUND;
            if (n.directory || (n.read_only && access != 0)) return -DOS_ERROR_ACCESS_DENIED;
            f.fd = ::open(n.host.c_str(), (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW);
            if (f.fd < 0) return -DOS_ERROR_ACCESS_DENIED;
            f.size = n.size;
            f.writable = access != 0;
        } else {
            if (n.exists && (n.directory || n.read_only)) return -DOS_ERROR_ACCESS_DENIED;
            int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (create_new ? O_EXCL : O_TRUNC);
            f.fd = ::open(n.host.c_str(), flags, 0666);
            if (f.fd < 0) return -DOS_ERROR_ACCESS_DENIED;
            if (n.exists) free_space(n.size);  // truncated
        }
        // The first few names only: a program that creates files for ever
        // cannot fill the host's memory with the list.
        if (files_written_.size() < 64) files_written_.push_back(name);
    } else if (create_new) {
        return -DOS_ERROR_FILE_EXISTS;
    }
    if (slot == files_.size()) files_.emplace_back();
    files_[slot] = std::move(f);
    return (int16_t)(FIRST_HANDLE + slot);
}

// What drive C: takes at the start: the space --disk-free gives, else the
// host folder's free space, at most what a FAT16 drive holds.
int64_t Machine::drive_space(const MachineConfig& config) {
    if (config.disk_free >= 0) return config.disk_free;
    struct statvfs fs;
    if (::statvfs(config.directory.c_str(), &fs) != 0) return 0;
    const unsigned __int128 free = (unsigned __int128)fs.f_bavail * fs.f_frsize;
    return free < (unsigned __int128)DRIVE_LIMIT ? (int64_t)free : DRIVE_LIMIT;
}

// A deleted or truncated file gives its bytes back, up to the drive's size.
void Machine::free_space(int64_t bytes) {
    const int64_t most = std::max(config_.disk_free, DRIVE_LIMIT);
    disk_free_ = bytes > most - disk_free_ ? most : disk_free_ + bytes;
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
    return open_resolved(name, resolve(name), false, -1);
}

int16_t Machine::file_create_new(const char* name) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    return open_resolved(name, resolve(name), true, -1);
}

int16_t Machine::file_open(const char* name, uint8_t access) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(true)) return fault;
    if ((access & 7) > 2) return -DOS_ERROR_INVALID_ACCESS;
    return open_resolved(name, resolve(name), false, access & 7);
}

uint16_t Machine::write_takes(int16_t handle, uint16_t count) const {
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size()) return 0;
    const OpenFile& f = files_[index];
    if (f.device == DosName::CON) return count;
    if (f.device || f.fd < 0 || !f.writable) return 0;
    // Bytes written over the file's own take no room; a pointer past the
    // end takes the bytes up to it as well.
    int64_t room = std::min(FILE_LIMIT - f.position, f.size - f.position + disk_free_);
    return (uint16_t)std::clamp<int64_t>(room, 0, count);
}

uint16_t Machine::file_write(int16_t handle, const void* bytes, uint16_t count) {
    int32_t written = write_handle(handle, bytes, count);
    return written < 0 ? 0 : (uint16_t)written;
}

// A write to a file takes what the drive has room for and what keeps the
// file within DOS's 4 GB - 1: fewer bytes than asked is DOS's disk full.
int32_t Machine::write_handle(int16_t handle, const void* bytes, uint16_t count) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size()) return -DOS_ERROR_INVALID_HANDLE;
    OpenFile& f = files_[index];
    if (f.device == DosName::CON) {
        console_write(static_cast<const char*>(bytes), count);
        return count;
    }
    if (f.device) return count;
    if (f.fd < 0) return -DOS_ERROR_INVALID_HANDLE;
    if (!f.writable) return -DOS_ERROR_ACCESS_DENIED;
    if (count == 0) {
        // DOS's write of nothing sets the file's end at the pointer.
        if (f.position - f.size > disk_free_ || ::ftruncate(f.fd, f.position) != 0) return 0;
        if (f.position < f.size) free_space(f.size - f.position);
        else disk_free_ -= f.position - f.size;
        f.size = f.position;
        return 0;
    }
    size_t n = write_takes(handle, count);
    ssize_t written = n > 0 ? ::write(f.fd, bytes, n) : 0;
    if (written < 0) return 0;
    f.position += written;
    if (f.position > f.size) {
        disk_free_ -= f.position - f.size;
        f.size = f.position;
    }
    return (int32_t)written;
}

// Moves a handle's file pointer: from the start, the pointer or the end
// (`origin` 0, 1, 2) by the signed `offset`.  The new pointer, or the
// negated DOS error; on a device the pointer stays 0.
int64_t Machine::file_seek(int16_t handle, uint8_t origin, int32_t offset) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size() || (!files_[index].device && files_[index].fd < 0))
        return -DOS_ERROR_INVALID_HANDLE;
    if (origin > 2) return -DOS_ERROR_INVALID_FUNCTION;
    OpenFile& f = files_[index];
    if (f.device) return 0;
    int64_t base = origin == 0 ? 0 : origin == 1 ? f.position : f.size;
    // DOS keeps the pointer in 32 bits: one before the start wraps round.
    int64_t position = (base + offset) & 0xFFFFFFFF;
    if (::lseek(f.fd, position, SEEK_SET) < 0) return -DOS_ERROR_ACCESS_DENIED;
    f.position = position;
    return position;
}

int16_t Machine::file_close(int16_t handle) {
    now_ += cpu_.bios_call;
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= (int)files_.size()) return -DOS_ERROR_INVALID_HANDLE;
    OpenFile& f = files_[index];
    if (f.device) {
        f.device = 0;  // closed: the handle is free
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
    if (++deletes_ <= 32 && (config_.testing.fail_deletes >> (deletes_ - 1) & 1)) return -DOS_ERROR_ACCESS_DENIED;
    DosName n = resolve(name);
    if (n.error) return (int16_t)-n.error;
    if (n.device || !n.exists) return -DOS_ERROR_FILE_NOT_FOUND;  // a device is no file to delete
    if (n.directory || n.read_only) return -DOS_ERROR_ACCESS_DENIED;
    if (::unlink(n.host.c_str()) != 0) return -DOS_ERROR_ACCESS_DENIED;
    free_space(n.size);
    return 0;
}

// DOS's rename never replaces a file: an existing `to` is access denied.
// A device is no file to rename, nor a name to rename one to.
int16_t Machine::file_rename(const char* from, const char* to) {
    now_ += cpu_.bios_call;
    if (int16_t fault = drive_fault(false)) return fault;
    if (++renames_ <= 32 && (config_.testing.fail_renames >> (renames_ - 1) & 1)) return -DOS_ERROR_ACCESS_DENIED;
    DosName a = resolve(from), b = resolve(to);
    if (a.error) return (int16_t)-a.error;
    if (b.error) return (int16_t)-b.error;
    if (a.device || b.device || !a.exists) return -DOS_ERROR_FILE_NOT_FOUND;
    if (a.directory || b.exists) return -DOS_ERROR_ACCESS_DENIED;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -DOS_ERROR_ACCESS_DENIED;
#endif
    // A host file system (or C library: the web page's) without the
    // no-replace rename: `to` was checked just above, and nothing else
    // changes the drive meanwhile.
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

}  // namespace sim
