#include "zolve/vpn/service_identity.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "zolve/base/text.hpp"

namespace zolve::vpn {

namespace {

// A pid file holds a decimal number and a line feed; anything longer is not one.
constexpr std::size_t kMaxPidFileBytes = 32;

}  // namespace

std::string to_string(const ServiceState& state) {
    return state.running ? fmt::format("Running {{ pid: {} }}", state.pid)
                         : std::string("NotRunning");
}

Result<ServiceState> PidFileServiceIdentity::query() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ServiceState::NotRunning();
        }
        return fail("open {} failed: {}", path_.native(), std::strerror(errno));
    }
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    char bytes[kMaxPidFileBytes + 1];
    const ssize_t size = stated ? ::read(fd, bytes, sizeof(bytes)) : -1;
    const int read_errno = errno;
    ::close(fd);
    if (size < 0) {
        return fail("read {} failed: {}", path_.native(), std::strerror(read_errno));
    }
    // Anyone else who could write the file could name any process.
    if (!S_ISREG(info.st_mode) || info.st_uid != owner_uid_ || (info.st_mode & 022) != 0) {
        return fail("{} is not a pid file written by the service", path_.native());
    }
    const std::string_view content =
        text::trim_unicode(std::string_view(bytes, static_cast<std::size_t>(size)));
    std::uint32_t pid = 0;
    const auto parsed = std::from_chars(content.data(), content.data() + content.size(), pid);
    if (content.empty() || parsed.ec != std::errc{} ||
        parsed.ptr != content.data() + content.size() ||
        pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return fail("{} does not hold a process id", path_.native());
    }
    // A service that died leaves its file behind. Process id 0 is left for
    // the connector to refuse.
    if (pid != 0 && (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
        return ServiceState::NotRunning();
    }
    return ServiceState::Running(pid);
}

}  // namespace zolve::vpn
