/*
 * Implements InstanceLock::take in three steps. It makes the lock file's folder, opens or creates
 * the file, and takes a non-blocking exclusive flock on it. It returns a lock that owns the
 * descriptor. Each failure is returned as a message, and a distinct one marks the case where
 * another process already holds the lock.
 */
#include "zolve/service/composition/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zolve::service {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kLockFileMode = 0600;

}  // namespace

Result<InstanceLock> InstanceLock::take(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    // A folder that already exists is fine. An empty parent means the path has no folder part, so
    // nothing is made.
    if (!folder.empty() && ::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return fail("cannot make {}: {}", folder.native(), std::strerror(errno));
    }
    platform_linux::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
    if (!fd.valid()) {
        return fail("cannot open {}: {}", path.native(), std::strerror(errno));
    }
    // flock belongs to the open file description: not shared with a child
    // (the descriptor closes at exec), and gone when the process is.
    int locked = 0;
    // LOCK_NB returns at once instead of waiting for the holder; only an interruption by a signal
    // is retried.
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        // errno is saved before anything else can overwrite it.
        const int error = errno;
        // EWOULDBLOCK means another process holds the lock; callers compare this exact text.
        if (error == EWOULDBLOCK) {
            return fail("another zolve-service is running: it holds the lock on {}", path.native());
        }
        return fail("cannot lock {}: {}", path.native(), std::strerror(error));
    }
    return InstanceLock(std::move(fd));
}

}  // namespace zolve::service
