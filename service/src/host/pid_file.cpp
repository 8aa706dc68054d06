/*
 * Writes the process id to a file atomically. The text goes to a sibling ".new" file, which is
 * renamed over the target only after both the write and the chmod succeed, so a reader sees either
 * the old file or a complete one. A mutex serialises writers, and the destructor removes the file
 * only if a write succeeded.
 */
#include "zolve/service/host/pid_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolve::service::host {

Result<void> PidFile::write(pid_t pid) {
    std::lock_guard lock(mutex_);
    // A stale ".new" file is unlinked first, because O_EXCL would otherwise make the open fail;
    // O_NOFOLLOW refuses a symlink put in its place.
    const std::filesystem::path temporary = path_.native() + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("open {} failed: {}", temporary.native(), std::strerror(errno));
    }
    const std::string text = std::to_string(pid) + "\n";
    const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // errno is saved here because the fchmod and close that follow may overwrite it.
    const int write_errno = errno;
    // The umask may have taken bits away; the reader wants exactly 0644.
    const bool moded = ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!wrote || !moded) {
        ::unlink(temporary.c_str());
        return fail("write {} failed: {}", temporary.native(), std::strerror(write_errno));
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int rename_errno = errno;
        ::unlink(temporary.c_str());
        return fail("rename to {} failed: {}", path_.native(), std::strerror(rename_errno));
    }
    written_ = true;
    return ok();
}

PidFile::~PidFile() {
    if (written_) {
        ::unlink(path_.c_str());
    }
}

}  // namespace zolve::service::host
