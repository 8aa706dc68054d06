/*
 * Appends log lines to one file in a folder and keeps a single rotated copy beside it. append
 * opens the file lazily, rotates once the size recorded so far has reached the limit, then writes
 * the whole line. size_ starts from fstat at open and grows by each line written. A write or open
 * failure closes the descriptor and is reported through report_ (stderr by default), so the next
 * append reopens the path. All state is guarded by mutex_, which every *_locked method expects the
 * caller to hold.
 */
#include "zolve/service/log/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zolve::service::log {

namespace {

// Gives text such as "open failed: <strerror text> (os error N)".
std::string errno_text(std::string_view call, int error) {
    return fmt::format("{} failed: {} (os error {})", call, std::strerror(error), error);
}

// Adds the suffix to the last name itself rather than as a new path component: "service.log" with
// ".1" becomes "service.log.1".
std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix) {
    path += std::string(suffix);
    return path;
}

}  // namespace

// Retries after signals. It stops silently on an error or a zero-byte write, because stderr is the
// last place left to report to.
void write_to_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

Result<OpenedLog> open_log_file(const std::filesystem::path& path) {
    // O_APPEND places every write at the current end, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errno_text("open", errno));
    }
    // The mode of open() applies only to a new file; an older one is narrowed
    // here so that only this account can read what the service logs.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("cannot secure {}: {}", path.string(), errno_text("fstat", error));
    }
    // The file is re-owned only when the effective user does not already own it.
    if (info.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), ::getegid()) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("cannot secure {}: {}", path.string(), errno_text("fchown", error));
    }
    // The mask covers the setuid, setgid and sticky bits as well, so any of them also leads to
    // fchmod.
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("cannot secure {}: {}", path.string(), errno_text("fchmod", error));
    }
    // The starting size is the file's existing length, so a file that is already full is rotated
    // before its first new line.
    return OpenedLog{fd, static_cast<std::uint64_t>(info.st_size)};
}

LogFile::LogFile(std::filesystem::path folder, std::size_t rotation_size, Report report)
    : path_(folder / std::string(kLogFileName)),
      rotated_path_(with_suffix(path_, kRotatedSuffix)),
      rotation_size_(rotation_size),
      report_(report ? std::move(report) : Report(write_to_stderr)) {}

LogFile::~LogFile() {
    std::lock_guard lock(mutex_);
    close_locked();
}

void LogFile::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    // A negative fd_ means the file was never opened or was closed after a failure. Constructing a
    // LogFile therefore creates nothing on disk.
    if (fd_ < 0) {
        if (auto opened = open_locked(); !opened) {
            report_failure_locked(opened.error());
            return;
        }
    }
    // The check comes before writing. With a limit of 10, lines of 7 and 8 bytes are both written
    // (7, then 15), and only the next line triggers rotation.
    if (size_ >= rotation_size_) {
        if (auto rotated = rotate_locked(); !rotated) {
            report_failure_locked(rotated.error());
            return;
        }
    }
    if (auto written = write_all_locked(line); !written) {
        report_failure_locked(written.error());
        return;
    }
    size_ += line.size();
}

Result<void> LogFile::open_locked() {
    auto opened = open_log_file(path_);
    if (!opened) {
        return fail(std::move(opened.error()));
    }
    fd_ = opened->fd;
    size_ = opened->size;
    return ok();
}

void LogFile::close_locked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<void> LogFile::rotate_locked() {
    // The open descriptor follows the renamed file, so a failed rename leaves
    // everything as it was: the line goes to the current file and the next
    // line tries the rotation again. The failure is reported once per streak.
    if (::rename(path_.c_str(), rotated_path_.c_str()) != 0) {
        const int error = errno;
        if (!rotation_failing_) {
            rotation_failing_ = true;
            report_(fmt::format("zolve-service: cannot rotate {}: {}\n", path_.string(),
                                errno_text("rename", error)));
        }
        return ok();
    }
    // A successful rename ends the failure streak, so a later failure is reported again.
    rotation_failing_ = false;
    // The old descriptor now refers to the rotated copy. The file at path_ is created afresh, and
    // rename replaces any earlier rotated copy.
    close_locked();
    auto fresh = open_log_file(path_);
    // fd_ is already -1 here, so append reports the error and the next line tries to open the file
    // again.
    if (!fresh) {
        return fail(std::move(fresh.error()));
    }
    fd_ = fresh->fd;
    size_ = fresh->size;
    return ok();
}

Result<void> LogFile::write_all_locked(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(fd_, line.data(), line.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A zero-byte write counts as a failure, so the loop cannot spin forever.
            return fail(written == 0 ? std::string("write wrote nothing")
                                     : errno_text("write", errno));
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

void LogFile::report_failure_locked(std::string_view error) {
    // Closing means the next append reopens the path, which recovers once the folder is writable
    // again.
    close_locked();
    report_(fmt::format("zolve-service: cannot write {}: {}\n", path_.string(), error));
}

}  // namespace zolve::service::log
