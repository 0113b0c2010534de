// The simulated DOS's one drive, C:, over a host folder: DOS names and
// paths, the reserved device names, handles, and the drive's faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "sim/machine.h"

namespace sim {

namespace {

constexpr int FIRST_HANDLE = 5;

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
