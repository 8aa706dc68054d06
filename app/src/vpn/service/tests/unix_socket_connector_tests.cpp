/*
 * Tests how UnixSocketConnector reports a service socket it cannot reach. The fixture makes a
 * temporary folder and creates Unix stream sockets that it closes on teardown. It connects with an
 * identity that always reports this process as running, so only the socket decides the outcome.
 * One test has no socket and expects ENOENT (os error 2). The other binds a listener whose queue
 * is already full and expects EAGAIN (os error 11).
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace zolve::vpn {
namespace {

class ThisProcess final : public ServiceIdentity {
  public:
    Result<ServiceState> query() const override {
        return ServiceState::Running(static_cast<std::uint32_t>(::getpid()));
    }
};

class ConnectorTest : public ::testing::Test {
  protected:
    ConnectorTest() {
        char pattern[] = "/tmp/zolve-connector-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path = folder_ / "zolve-vpn.sock";
    }
    ~ConnectorTest() override {
        for (const int fd : fds_) {
            ::close(fd);
        }
        std::filesystem::remove_all(folder_);
    }

    int unix_socket() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Each socket is recorded so the destructor closes it before the folder is removed.
        fds_.push_back(fd);
        return fd;
    }
    sockaddr_un address() const {
        sockaddr_un out{};
        out.sun_family = AF_UNIX;
        // The braces zero-fill sun_path and at most size-1 bytes are copied, so the path stays
        // terminated even when it is too long.
        std::strncpy(out.sun_path, path.c_str(), sizeof(out.sun_path) - 1);
        return out;
    }

    // A listener that never accepts, with its queue already full.
    void listen_full() {
        const int listener = unix_socket();
        const sockaddr_un where = address();
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof(where)), 0);
        // A backlog of 0 plus one connection that is never accepted fills the queue. The
        // connector's own connect then cannot be queued and fails with EAGAIN on Linux.
        ASSERT_EQ(::listen(listener, 0), 0);
        const int filler = unix_socket();
        ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&where), sizeof(where)), 0);
    }

    Result<std::unique_ptr<ServiceStream>> connect() {
        UnixSocketConnector connector({path, std::make_shared<ThisProcess>(), ::geteuid()});
        // block_on drives the test runtime until the connect coroutine finishes and hands back its
        // result.
        return runtime.block_on(connector.connect());
    }

    async::TestRuntime runtime;
    std::filesystem::path path;

  private:
    std::filesystem::path folder_;
    std::vector<int> fds_;
};

TEST_F(ConnectorTest, MissingSocketFailsAtOnce) {
    const auto stream = connect();
    ASSERT_FALSE(stream.has_value());
    EXPECT_THAT(stream.error(), ::testing::HasSubstr("connect failed: "));
    EXPECT_THAT(stream.error(), ::testing::HasSubstr("(os error 2)"));
}

TEST_F(ConnectorTest, ServiceThatAcceptsNothingIsBusyAfterTheLastAttempt) {
    listen_full();
    const auto stream = connect();
    ASSERT_FALSE(stream.has_value());
    EXPECT_THAT(stream.error(), ::testing::HasSubstr("(os error 11)"));
}

}  // namespace
}  // namespace zolve::vpn
