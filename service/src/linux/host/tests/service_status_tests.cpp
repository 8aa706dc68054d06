// The status reports as systemd receives them, on a notify socket of the
// test's own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zolve/service/linux/host/service_status.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {
namespace {

using service::host::ServiceState;

// Binds a datagram socket at a temporary path and points NOTIFY_SOCKET at it, so sd_notify in the
// code under test delivers there. The destructor undoes all three steps.
class NotifySocket {
  public:
    NotifySocket() {
        // The process id keeps test processes that run at the same time from sharing a path.
        path_ =
            std::filesystem::path(::testing::TempDir()) / ("notify-" + std::to_string(::getpid()));
        ::unlink(path_.c_str());
        // Non-blocking, so next returns "" at once when no datagram is waiting.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zero-filled and at most size minus one bytes are copied, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    // The next datagram, or "" when none is waiting.
    std::string next() {
        char buffer[4096];
        // Each recv takes one datagram, and each report sends one datagram.
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ServiceStatus, EachStateReachesTheNotifySocket) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    const auto report = systemd_status_report();
    // The four reports queue on the socket and are read back in the same order.
    report(ServiceState::StartPending, {});
    report(ServiceState::Running, {});
    report(ServiceState::StopPending, {});
    // The line break in the failure must come out as a space in the STATUS text.
    report(ServiceState::Stopped, "cannot create /run/zolve/zolve-vpn.sock:\nin use");
    EXPECT_EQ(socket.next(), "STATUS=starting");
    EXPECT_EQ(socket.next(), "READY=1\nSTATUS=running");
    EXPECT_EQ(socket.next(), "STOPPING=1\nSTATUS=stopping");
    EXPECT_EQ(socket.next(),
              "STATUS=failed: cannot create /run/zolve/zolve-vpn.sock: in use\nEXIT_STATUS=1");
    // A plain stop is checked through notify_message alone, with no socket round trip.
    EXPECT_EQ(notify_message(ServiceState::Stopped, {}), "STATUS=stopped");
}

TEST(ServiceStatus, WithoutANotifySocketAReportIsLoggedAndIgnored) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(notify_socket_present());
    service::log::LogCapture log;
    systemd_status_report()(ServiceState::Running, {});
    EXPECT_TRUE(log.contains(
        "cannot report Running to the service manager: NOTIFY_SOCKET is not set: the run mode "
        "is started by systemd"));
}

}  // namespace
}  // namespace zolve::platform_linux
