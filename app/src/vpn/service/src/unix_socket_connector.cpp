/*
 * Opens the client end of the service's Unix socket and wraps it as a ServiceStream. A blocking
 * step, run through spawn_blocking, connects with a few retries while the listen backlog is full.
 * It then checks through SO_PEERCRED that the server's uid equals the configured one and that its
 * pid is the pid the identity source reports as the running service. Only after both checks does
 * the descriptor become two Asio sockets over duplicates of it, one for reading and one for
 * writing. Descriptors pass between steps in OwnedFd, so a failing path closes what it opened.
 */
#include "zolve/vpn/unix_socket_connector.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "zolve/base/async/asio_error.hpp"
#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/read_some.hpp"

namespace zolve::vpn {

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

// A connect to a socket whose backlog is full waits this long per attempt.
constexpr timeval kBusyWait{0, 250000};
// Each attempt waits 250 ms, so a full backlog is waited on for about 1.25 s before the connect
// fails.
constexpr int kOpenAttempts = 5;
constexpr std::size_t kReadBufferBytes = 8192;

// Closes the descriptor unless it was handed on; a socket opened after its
// caller stopped waiting is closed this way.
class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the previous descriptor to other, which closes it when it is destroyed.
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // After release the destructor closes nothing, and the caller owns the returned descriptor.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Must run right after the failing call, before anything else can change errno.
std::string errno_text(std::string_view call) {
    return fmt::format("{} failed: {} (os error {})", call, std::strerror(errno), errno);
}

Result<OwnedFd> connect_socket(const std::filesystem::path& path) {
    sockaddr_un address{};
    // The path needs a terminating zero inside sun_path, so a path of exactly sizeof(sun_path)
    // bytes is refused too.
    if (path.native().size() >= sizeof(address.sun_path)) {
        return fail("connect failed: the path {} is too long for a socket", path.native());
    }
    address.sun_family = AF_UNIX;
    // No terminator is copied: the zero-initialised address supplies it, since the size check
    // leaves at least one zero byte after the path.
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    for (int attempt = 0;; ++attempt) {
        // Each attempt makes a fresh socket, and the one of a failed attempt is closed by OwnedFd
        // at the end of the iteration.
        OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            return fail(errno_text("socket"));
        }
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kBusyWait, sizeof(kBusyWait));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
            0) {
            // A zero timeval removes the limit again, so later writes on the socket are not cut
            // short after 250 ms.
            const timeval no_limit{};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &no_limit, sizeof(no_limit));
            return fd;
        }
        // Every connection the service has not accepted yet is taken: wait.
        if (errno != EAGAIN || attempt + 1 >= kOpenAttempts) {
            // Any other error fails at once, and EAGAIN fails only on the last of the
            // kOpenAttempts tries.
            return fail(errno_text("connect"));
        }
    }
}

// Blocking: the connected socket whose server is the running service.
Result<OwnedFd> open_service_socket(const UnixSocketConnectorOptions& options) {
    auto fd = connect_socket(options.socket_path);
    if (!fd) {
        return std::unexpected(std::move(fd.error()));
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the server process's credentials as the kernel recorded them, not anything
    // the server sends.
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return fail(errno_text("getsockopt(SO_PEERCRED)"));
    }
    // The identity is queried after the connect, so the pid it reports is compared with a server
    // that is already connected.
    auto state = options.identity->query();
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    const auto server_pid = static_cast<std::uint32_t>(peer.pid);
    if (peer.uid != options.server_uid) {
        return fail("the pipe server (pid {}) runs as uid {}, not as the {} service", server_pid,
                    peer.uid, kServiceName);
    }
    // A pid of 0 is refused even when running is set, so an unknown pid never matches.
    if (!state->running || state->pid == 0 || state->pid != server_pid) {
        return fail("the pipe server (pid {}) is not the {} service ({})", server_pid, kServiceName,
                    to_string(*state));
    }
    return fd;
}

// Reading and writing go through two sockets over duplicates of one
// descriptor, so the reader and writer tasks never share an Asio object.
class SocketStream final : public ServiceStream {
  public:
    SocketStream(Socket reading, Socket writing)
        : reading_(std::move(reading)), writing_(std::move(writing)) {}

    async::Awaitable<std::optional<std::string>> read_some() override {
        return async::read_some(reading_, buffer_);
    }

    // Returns true only when the whole string went out: an error, a short write or an empty string
    // all give false.
    async::Awaitable<bool> write_all(std::string bytes) override {
        boost::system::error_code error;
        const std::size_t size = co_await asio::async_write(
            writing_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
        // Cancellation is rethrown as an exception rather than folded into the false result.
        async::rethrow_if_cancelled(error);
        co_return !error && size == bytes.size() && size > 0;
    }

    void shutdown() override {
        // Both sockets share one open socket, so this ends the writing too.
        ::shutdown(reading_.native_handle(), SHUT_RDWR);
    }

  private:
    Socket reading_;
    Socket writing_;
    std::array<char, kReadBufferBytes> buffer_{};
};

Result<std::unique_ptr<ServiceStream>> wrap_socket(const async::Executor& executor, OwnedFd fd) {
    // The duplicate is made first, so a failing fcntl leaves fd still owned and closed on return.
    OwnedFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) {
        return fail(errno_text("fcntl(F_DUPFD_CLOEXEC)"));
    }
    Socket reading(executor);
    Socket writing(executor);
    boost::system::error_code error;
    // fd is released only once reading owns it, and until then OwnedFd closes it on the error
    // path.
    reading.assign(asio::local::stream_protocol(), fd.get(), error);
    if (!error) {
        fd.release();
        writing.assign(asio::local::stream_protocol(), copy.get(), error);
    }
    // If the second assign fails, copy still owns its descriptor and closes it, and reading closes
    // the first when it is destroyed.
    if (error) {
        return fail("registering the socket failed: {}", error.message());
    }
    copy.release();
    return std::make_unique<SocketStream>(std::move(reading), std::move(writing));
}

}  // namespace

async::Awaitable<Result<std::unique_ptr<ServiceStream>>> UnixSocketConnector::connect() {
    const async::Executor executor = co_await asio::this_coro::executor;
    // The options are captured by value, so the blocking job holds its own copy and does not refer
    // to the connector.
    auto open = [options = options_] {
        return open_service_socket(options);
    };
    Result<OwnedFd> opened = fail("the socket was not opened");
    try {
        opened = co_await async::spawn_blocking(std::move(open));
    } catch (...) {
        // Cancellation propagates, and any other exception from the job becomes an ordinary
        // failure result.
        if (async::is_cancellation(std::current_exception())) {
            throw;
        }
        opened = fail("the blocking job failed");
    }
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    co_return wrap_socket(executor, std::move(*opened));
}

}  // namespace zolve::vpn
