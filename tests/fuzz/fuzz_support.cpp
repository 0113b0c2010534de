/*
 * Gives the fuzz targets one temporary folder and checks the host's file calls against it. drive()
 * makes the folder on first use, a Guard turns checking on for as long as it lives, and each
 * __wrap_ function hands its path to check() before passing the call on to its __real_
 * counterpart. check() makes the path absolute, lets the fuzzer's own finding files through, and
 * aborts on other paths outside the folder. The folder names and the on/off flag are plain globals
 * without locks, and the arguments must be noted before the first guarded run so that finding
 * files are recognised.
 */
#include "tests/fuzz/fuzz_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

// The host file guard.  The fuzz programs are linked with --wrap for the
// C library calls that create, change or remove files, so every such call
// of the simulated PC (and of stb, which opens the scene) comes here
// first.  A path outside the drive folder, or a DOS device name made into
// a host file, ends the run with a message and abort(): that is a finding,
// and the call never reaches the host.
extern "C" {
// With the linker's --wrap=open, calls to open go to __wrap_open, and __real_open names the
// library's own function. A function added here therefore needs its link option as well as its
// wrapper.
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
FILE* __real_fopen(const char* path, const char* how);
FILE* __real_fopen64(const char* path, const char* how);
int __real_unlink(const char* path);
int __real_unlinkat(int dirfd, const char* path, int flags);
int __real_rename(const char* from, const char* to);
int __real_renameat(int fromfd, const char* from, int tofd, const char* to);
int __real_remove(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
int __real_truncate(const char* path, off_t length);
int __real_chmod(const char* path, mode_t mode);
int __real_link(const char* from, const char* to);
int __real_symlink(const char* target, const char* path);
}

namespace lumifuzz {

namespace {

// Empty until drive() has made the folder; afterwards an absolute path without a trailing slash,
// which the comparisons in check() rely on.
std::string drive_path;
// Set once, by drive(); relative paths are resolved against this value, so a later change of the
// process's folder is not followed.
std::string working_folder;
// A flag and not a count: the first Guard to end turns checking off, so Guards must not overlap.
bool guarding = false;
// Where libFuzzer writes the input of a finding (-artifact_prefix, or the
// working folder), and -exact_artifact_path: it writes there while the run
// that failed is still under the guard.
std::string artifact_prefix;
std::string exact_artifact;

void remove_drive() {
    if (drive_path.empty()) return;
    std::error_code ec;
    // The error_code form reports failure without throwing a filesystem error, which would end the
    // process if it escaped an exit handler.
    std::filesystem::remove_all(drive_path, ec);
}

// The path with "." and ".." taken out and no repeated separators,
// relative paths taken from `base`.
std::string normal_path(const std::string& base, const char* path) {
    // Works on the text alone, so a file that does not exist yet resolves too. With base "/tmp/d",
    // the path "../e//f" becomes "/tmp/e/f".
    std::string full = path[0] == '/' ? std::string(path) : base + "/" + path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            // At the root ".." has nothing to remove and stays at the root, as on the host.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string folder_of(int dirfd) {
    if (dirfd == AT_FDCWD) return working_folder;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    // readlink() adds no terminator, so one byte is held back for the zero stored below.
    ssize_t n = readlink(link, target, sizeof target - 1);
    // A descriptor that cannot be resolved gives a folder outside the drive, so a relative path
    // under it is reported rather than let through.
    if (n <= 0) return "/nonexistent";
    target[n] = 0;
    return target;
}

bool is_device_name(const std::string& base) {
    // Only the part before the first dot counts, in any case: "con.txt" gives "CON" and matches,
    // while "config.txt" gives "CONFIG" and does not.
    std::string stem = base.substr(0, base.find('.'));
    for (char& c : stem) c = (char)toupper((unsigned char)c);
    static const char* const devices[] = {"NUL", "CON", "PRN", "AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                          "LPT1", "LPT2", "LPT3"};
    for (const char* d : devices)
        if (stem == d) return true;
    return false;
}

bool is_artifact(const std::string& full) {
    if (!exact_artifact.empty() && full == exact_artifact) return true;
    std::string prefix = artifact_prefix.empty() ? working_folder + "/" : artifact_prefix;
    // normal_path() drops a trailing slash, so it is put back for a folder. Without one the prefix
    // is the start of a file name: from /w, "out/run-" lets "/w/out/run-crash-1" pass.
    if (prefix.back() == '/') prefix = normal_path(working_folder, prefix.c_str()) + "/";
    else prefix = normal_path(working_folder, prefix.c_str());
    if (full.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = full.substr(prefix.size());
    // The file must lie directly under the prefix, not in a subfolder of it.
    if (rest.find('/') != std::string::npos) return false;
    for (const char* kind : {"crash-", "leak-", "timeout-", "oom-", "slow-unit-", "minimized-from-"}) {
        if (rest.compare(0, strlen(kind), kind) == 0) return true;
    }
    return false;
}

[[noreturn]] void finding(const char* what, const std::string& path) {
    fprintf(stderr, "lumifuzz: %s: %s (drive folder %s)\n", what, path.c_str(), drive_path.c_str());
    abort();
}

// Checks a path the program is about to touch; `creates` when the call may
// make a new file under that name.
void check(int dirfd, const char* path, bool creates) {
    if (!guarding || path == nullptr || path[0] == 0) return;  // "" names no file: the call fails
    std::string full = normal_path(folder_of(dirfd), path);
    if (is_artifact(full)) return;
    // The added slash keeps a sibling with a longer name out: for "/tmp/a", the path "/tmp/ab/x"
    // is not inside.
    bool inside = full == drive_path || full.compare(0, drive_path.size() + 1, drive_path + "/") == 0;
    if (!inside) finding("a file call reached the host outside the drive folder", full);
    if (creates && full != drive_path && is_device_name(full.substr(full.rfind('/') + 1)))
        finding("a DOS device name became a host file", full);
}

// Plain "r" is the case left unchecked. "r+" creates nothing, but it can change a file, so it
// counts as writing.
bool writes(const char* how) { return how && (strchr(how, 'w') || strchr(how, 'a') || strchr(how, '+')); }

}  // namespace

const std::string& drive() {
    if (drive_path.empty()) {
        char cwd[4096];
        working_folder = getcwd(cwd, sizeof cwd) ? cwd : "/";
        std::string pattern = (std::filesystem::temp_directory_path() / "lumifuzz-XXXXXX").string();
        // mkdtemp() replaces the X's in place, so it needs a writable, zero-terminated copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) == nullptr) {
            perror("lumifuzz: mkdtemp");
            abort();
        }
        char real[4096];
        // The temporary folder may be reached through a symbolic link, while folder_of() gets
        // resolved paths from /proc; resolving here makes the two agree.
        drive_path = realpath(buf.data(), real) ? real : buf.data();
        // abort() does not run exit handlers, so the folder of a run that ended in a finding stays
        // on disk.
        atexit(remove_drive);
    }
    return drive_path;
}

void note_arguments(int argc, char** argv) {
    // Comes first because it sets working_folder, which a relative exact path is resolved against
    // below.
    drive();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.compare(0, 17, "-artifact_prefix=") == 0) artifact_prefix = a.substr(17);
        if (a.compare(0, 21, "-exact_artifact_path=") == 0) exact_artifact = normal_path(working_folder, a.substr(21).c_str());
    }
}

Guard::Guard() {
    // The folder must exist before the flag goes up: with drive_path empty, check() would compare
    // against "/" and accept every absolute path.
    drive();
    guarding = true;
}

Guard::~Guard() { guarding = false; }

void clear_drive() {
    std::error_code ec;
    // Empties the folder but keeps it, so drive_path stays valid for the next run.
    for (const auto& e : std::filesystem::directory_iterator(drive(), ec)) std::filesystem::remove_all(e.path(), ec);
}

sim::MachineConfig config(sim::picos time_limit) {
    sim::MachineConfig c;
    c.directory = drive();
    c.key_source = sim::KeySource::automatic;
    c.time_limit = time_limit;
    return c;
}

std::string put_file(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = drive() + "/" + name;
    // Calls the library directly, so the target can place its input while a Guard is alive; the
    // name is not checked and should be a plain file name.
    FILE* f = __real_fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path;
}

}  // namespace lumifuzz

// libFuzzer's start hook (and replay_main's): the guard's view of the
// command line, then the target's own start, if it has one.
__attribute__((weak)) void lumifuzz_target_initialize(const char* program);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    lumifuzz::note_arguments(*argc, *argv);
    // The declaration is weak, so the address is null when the target defines no start of its own.
    if (lumifuzz_target_initialize) lumifuzz_target_initialize((*argv)[0]);
    return 0;
}

using lumifuzz::check;
using lumifuzz::writes;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    // A plain read-only open passes unchecked. O_TRUNC is tested separately because it can empty a
    // file even without write access being asked for.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) check(AT_FDCWD, path, flags & O_CREAT);
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) check(AT_FDCWD, path, flags & O_CREAT);
    return __real_open64(path, flags, mode);
}

int __wrap_openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    // dirfd matters only for a relative path; normal_path() ignores the base when the path starts
    // with a slash.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) check(dirfd, path, flags & O_CREAT);
    return __real_openat(dirfd, path, flags, mode);
}

int __wrap_creat(const char* path, mode_t mode) {
    check(AT_FDCWD, path, true);
    return __real_creat(path, mode);
}

FILE* __wrap_fopen(const char* path, const char* how) {
    if (writes(how)) check(AT_FDCWD, path, true);
    return __real_fopen(path, how);
}

FILE* __wrap_fopen64(const char* path, const char* how) {
    if (writes(how)) check(AT_FDCWD, path, true);
    return __real_fopen64(path, how);
}

int __wrap_unlink(const char* path) {
    // Removing makes no new name, so the device name test is left out here.
    check(AT_FDCWD, path, false);
    return __real_unlink(path);
}

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
    check(dirfd, path, false);
    return __real_unlinkat(dirfd, path, flags);
}

int __wrap_rename(const char* from, const char* to) {
    check(AT_FDCWD, from, false);
    // Both ends are checked, but only the new name can turn into a device name on the host.
    check(AT_FDCWD, to, true);
    return __real_rename(from, to);
}

int __wrap_renameat(int fromfd, const char* from, int tofd, const char* to) {
    check(fromfd, from, false);
    check(tofd, to, true);
    return __real_renameat(fromfd, from, tofd, to);
}

int __wrap_remove(const char* path) {
    check(AT_FDCWD, path, false);
    return __real_remove(path);
}

int __wrap_mkdir(const char* path, mode_t mode) {
    check(AT_FDCWD, path, true);
    return __real_mkdir(path, mode);
}

int __wrap_rmdir(const char* path) {
    check(AT_FDCWD, path, false);
    return __real_rmdir(path);
}

int __wrap_truncate(const char* path, off_t length) {
    check(AT_FDCWD, path, false);
    return __real_truncate(path, length);
}

int __wrap_chmod(const char* path, mode_t mode) {
    check(AT_FDCWD, path, false);
    return __real_chmod(path, mode);
}

int __wrap_link(const char* from, const char* to) {
    check(AT_FDCWD, to, true);
    return __real_link(from, to);
}

int __wrap_symlink(const char* target, const char* path) {
    // The link is what gets created, so its own path is checked; the target is only text stored in
    // it.
    check(AT_FDCWD, path, true);
    return __real_symlink(target, path);
}

}  // extern "C"
