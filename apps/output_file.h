// The files the host programs write beside the driver's picture: the
// report, the screenshot and the recording.  Each appears whole under its
// name or not at all, and an older file of that name stays as it was until
// its replacement is complete.
//
// The file is made without a name in the target's folder (O_TMPFILE) and
// linked into place once it is whole, so a run killed at any moment, even
// by SIGKILL, leaves nothing behind.  Where the file system cannot make a
// nameless file it has a temporary name beside the target until then.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // A new file in the folder of `path`; false with the reason.
    bool create(const std::string& path, std::string& error) {
        discard();
        path_ = path;
        std::string folder = folder_of(path);
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)  // the web page's memory file system has none
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            // Others (FFmpeg) open the file by its descriptor's name, and it
            // is linked into place by that name too.
            name_ = "/proc/self/fd/" + std::to_string(fd_);
            struct stat st;
            if (::stat(name_.c_str(), &st) == 0) return true;
            ::close(fd_);  // no /proc: a temporary name, then
            fd_ = -1;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = "cannot write in the folder " + folder + ": " + strerror(errno);
            return false;
        }
#endif
        for (int attempt = 0;; ++attempt) {
            std::string name = temp_name(attempt);
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                name_ = temp_ = name;
                return true;
            }
            if (errno != EEXIST || attempt >= 100) {
                error = "cannot write in the folder " + folder + ": " + strerror(errno);
                return false;
            }
        }
    }

    // The name the file may be opened by while it is written.
    const std::string& name() const { return name_; }
    // The file's temporary name, when it has one (else empty).
    const std::string& temp_name() const { return temp_; }

    bool write(const void* bytes, size_t size, std::string& error) {
        const char* p = static_cast<const char*>(bytes);
        while (size > 0) {
            ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = strerror(n < 0 ? errno : EIO);
                return false;
            }
            p += n;
            size -= (size_t)n;
        }
        return true;
    }

    // The file under the target's name, in place of an older one; false
    // with the reason, the older file then as it was.  The signals that end
    // a run wait meanwhile, so that none comes between the two steps of a
    // replacement.
    bool commit(std::string& error) {
        if (fd_ < 0) {
            error = "the file was not made";
            return false;
        }
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
        sigprocmask(SIG_BLOCK, &ending, &before);
        bool done = temp_.empty() ? link_into_place(error) : rename_into_place(error);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (done) temp_.clear();
        discard();
        return done;
    }

    // The file dropped, whatever was written.
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        name_.clear();
    }

    static std::string folder_of(const std::string& path) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

private:
    std::string temp_name(int attempt) const {
        size_t slash = path_.find_last_of('/');
        std::string head = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        return head + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    }

    bool close_checked(int fd, std::string& error) {
        if (::close(fd) == 0) return true;
        error = strerror(errno);
        return false;
    }

    bool rename_into_place(std::string& error) {
        int fd = fd_;
        fd_ = -1;
        if (!close_checked(fd, error)) return false;
        if (::rename(temp_.c_str(), path_.c_str()) == 0) return true;
        error = strerror(errno);
        return false;
    }

    // A nameless file takes a name with linkat, which never replaces: an
    // older file of the name is replaced by a rename from a second name,
    // which the file has only between those two calls.
    bool link_into_place(std::string& error) {
        // Closing a duplicate reports a write that failed late (on a
        // network drive) while the file still has a descriptor to link.
        int copy = ::dup(fd_);
        if (copy < 0) {
            error = strerror(errno);
            return false;
        }
        int fd = fd_;
        fd_ = copy;
        if (!close_checked(fd, error)) return false;
        name_ = "/proc/self/fd/" + std::to_string(fd_);
        if (link_as(path_)) return true;
        if (errno != EEXIST) {
            error = strerror(errno);
            return false;
        }
        for (int attempt = 0; attempt <= 100; ++attempt) {
            std::string name = temp_name(attempt);
            if (!link_as(name)) {
                if (errno == EEXIST) continue;
                break;
            }
            if (::rename(name.c_str(), path_.c_str()) == 0) return true;
            int reason = errno;
            ::unlink(name.c_str());
            errno = reason;
            break;
        }
        error = strerror(errno);
        return false;
    }

    bool link_as(const std::string& name) {
        if (::linkat(AT_FDCWD, name_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
#ifdef AT_EMPTY_PATH
        if (errno != EEXIST && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
#endif
        return false;
    }

    std::string path_, name_, temp_;
    int fd_ = -1;
};

// What an existing `path` is that an output file cannot replace: "" when
// it is a regular file or does not exist.  A FIFO would hang the writer, a
// device would take the bytes and keep none.
inline std::string target_problem(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (!S_ISREG(st.st_mode))
            return S_ISFIFO(st.st_mode)                          ? "it is a FIFO, not a regular file"
                   : S_ISSOCK(st.st_mode)                        ? "it is a socket, not a regular file"
                   : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a regular file"
                                                                 : "it is not a regular file";
    }
    return "";
}

// What stops `path` from being an output file, checked before the run: ""
// when nothing does.  Besides what target_problem() finds, its folder must
// take a new file.
inline std::string output_problem(const std::string& path) {
    std::string problem = target_problem(path);
    if (!problem.empty()) return problem;
    OutputFile probe;
    std::string error;
    if (!probe.create(path, error)) return error;
    return "";
}

// `bytes` as the file `path`, whole or not at all; false with the reason.
inline bool write_output_file(const std::string& path, const std::string& bytes, std::string& error) {
    OutputFile file;
    return file.create(path, error) && file.write(bytes.data(), bytes.size(), error) && file.commit(error);
}
