// Stands where the desktop program stands (copied as `zolve-desktop` into the
// service's folder) and sends the service lines it must not keep:
//
//   line-flood-client unfinished CLIENTS BYTES
//       CLIENTS connections at once, each sending BYTES without a line feed;
//       waits until the service has closed every one.
//   line-flood-client overlong LINES AT_ONCE
//       LINES connections, AT_ONCE of them at a time, each sending more than
//       a request line may hold; waits until the service has closed each.
//
// Prints how many connections the service closed and how long it took.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/protocol/paths.hpp"
#include "zolve/protocol/request_line_reader.hpp"

namespace {

// More than a request line may hold, and a little to spare.
constexpr std::size_t kOverlongBytes = zolve::protocol::kMaxRequestLineBytes + 4096;

struct Connection {
    int fd = -1;
    std::size_t sent = 0;
    bool closed = false;
};

int connect_one() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    zolve::protocol::kServiceSocketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` of spaces on every connection and reads until the service
// closes each one.
std::size_t drive(std::vector<Connection>& connections, std::size_t bytes) {
    static const std::string spaces(65536, ' ');
    std::size_t closed = 0;
    while (closed < connections.size()) {
        std::vector<pollfd> polled;
        for (const Connection& c : connections) {
            if (!c.closed) {
                const short events = c.sent < bytes ? POLLIN | POLLOUT : POLLIN;
                polled.push_back({c.fd, events, 0});
            }
        }
        if (::poll(polled.data(), polled.size(), 60'000) <= 0) {
            break;
        }
        std::size_t at = 0;
        for (Connection& c : connections) {
            if (c.closed) {
                continue;
            }
            const short got = polled[at++].revents;
            if ((got & POLLOUT) != 0 && c.sent < bytes) {
                const std::size_t piece = std::min(spaces.size(), bytes - c.sent);
                const auto sent = ::send(c.fd, spaces.data(), piece, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) {
                    c.sent += static_cast<std::size_t>(sent);
                }
            }
            if ((got & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char sink[4096];
                const auto read = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (read == 0 || (read < 0 && errno != EAGAIN)) {
                    c.closed = true;
                    ::close(c.fd);
                    ++closed;
                }
            }
        }
    }
    return closed;
}

bool number(std::string_view text, std::size_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<Connection> open_connections(std::size_t count) {
    std::vector<Connection> connections;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = connect_one();
        if (fd >= 0) {
            connections.push_back({fd});
        }
    }
    return connections;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t first = 0;
    std::size_t second = 0;
    if (argc != 4 || !number(argv[2], first) || !number(argv[3], second) || second == 0) {
        std::fprintf(
            stderr, "usage: line-flood-client unfinished CLIENTS BYTES | overlong LINES AT_ONCE\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const auto began = std::chrono::steady_clock::now();
    std::size_t closed = 0;
    std::size_t opened = 0;
    if (mode == "unfinished") {
        auto connections = open_connections(first);
        opened = connections.size();
        closed = drive(connections, second);
    } else if (mode == "overlong") {
        for (std::size_t done = 0; done < first; done += second) {
            auto connections = open_connections(std::min(second, first - done));
            opened += connections.size();
            closed += drive(connections, kOverlongBytes);
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%zu connections opened, %zu closed by the service, in %.1f s\n", opened, closed,
                seconds);
    return closed == opened ? 0 : 1;
}
