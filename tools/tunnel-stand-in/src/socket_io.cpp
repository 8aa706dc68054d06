/*
 * Helpers for nonblocking sockets bound by a deadline: connect_socket makes and connects one,
 * write_all and read_exact move an exact byte count, and every wait goes through wait_ready's poll
 * with the time left. The deadline covers a whole call, not each step. Also converts between
 * Endpoint and sockaddr_in and formats errno.
 */
#include "zolve/tunnel_stand_in/socket_io.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zolve::tunnel_stand_in {

namespace {

// A passed deadline gives 0, which makes poll return at once; a negative value would wait forever.
int remaining_ms(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events`; a passed deadline is an error.
Result<void> wait_ready(int fd, short events, Deadline deadline, std::string_view what) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is taken again on each round, so an EINTR retry does not extend the
        // deadline. Readiness includes error and hang-up, which the caller learns from its next
        // call.
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) {
            return ok();
        }
        if (ready == 0) {
            return fail("{} timed out", what);
        }
        if (errno != EINTR) {
            return fail(system_failure("poll"));
        }
    }
}

}  // namespace

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address.to_u32());
    return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
    return {text::Ipv4Address::from_u32(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

std::string system_failure(std::string_view call) {
    // errno is copied first, since formatting may change it.
    const int error = errno;
    char buffer[256];
    return fmt::format("{} failed: {}", call, ::strerror_r(error, buffer, sizeof buffer));
}

Result<UniqueFd> connect_socket(int type, const Endpoint& peer, Deadline deadline) {
    // The socket stays nonblocking after connect, which is why write_all and read_exact handle
    // EAGAIN.
    UniqueFd socket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return fail(system_failure("socket"));
    }
    const sockaddr_in address = to_sockaddr(peer);
    // A datagram socket connects at once, only fixing its peer; a stream socket usually reports
    // EINPROGRESS.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
        return socket;
    }
    if (errno != EINPROGRESS) {
        return fail(system_failure("connect"));
    }
    auto ready = wait_ready(socket.get(), POLLOUT, deadline, "connect");
    if (!ready) {
        return fail(std::move(ready.error()));
    }
    // Writable means the connect finished; SO_ERROR says whether it succeeded, and it is put in
    // errno so system_failure describes it.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return fail(system_failure("getsockopt"));
    }
    if (error != 0) {
        errno = error;
        return fail(system_failure("connect"));
    }
    return socket;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error rather than a SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = wait_ready(fd, POLLOUT, deadline, "send");
            if (!ready) {
                return ready;
            }
        } else if (errno != EINTR) {
            return fail(system_failure("send"));
        }
    }
    return ok();
}

Result<void> read_exact(int fd, std::span<std::uint8_t> into, Deadline deadline) {
    while (!into.empty()) {
        const ssize_t got = ::recv(fd, into.data(), into.size(), 0);
        if (got > 0) {
            into = into.subspan(static_cast<std::size_t>(got));
        } else if (got == 0) {
            return fail("the peer closed the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = wait_ready(fd, POLLIN, deadline, "recv");
            if (!ready) {
                return ready;
            }
        } else if (errno != EINTR) {
            return fail(system_failure("recv"));
        }
    }
    return ok();
}

// Lingering on with a zero timeout makes close send a reset and drop unsent data instead of
// closing in order; an invalid socket is left as is.
void close_with_reset(UniqueFd& socket) {
    if (socket.valid()) {
        const linger hard{1, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket.reset();
    }
}

}  // namespace zolve::tunnel_stand_in
