#include "zolve/tunnel_stand_in/stream_relay.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

#include "zolve/tunnel_stand_in/socket_io.hpp"

namespace zolve::tunnel_stand_in {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// One direction: bytes read from `from`, not yet written to `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::array<std::uint8_t, kBufferSize> buffer{};
    std::size_t start = 0;
    std::size_t end = 0;
    bool source_ended = false;
    bool done = false;  // source ended and everything written, half close passed on

    bool has_pending() const { return start < end; }

    // false on an error of either socket.
    bool on_readable() {
        const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            start = 0;
            end = static_cast<std::size_t>(got);
            return on_writable();
        }
        if (got == 0) {
            source_ended = true;
            return finish_if_drained();
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }

    bool on_writable() {
        while (has_pending()) {
            const ssize_t sent = ::send(to, buffer.data() + start, end - start, MSG_NOSIGNAL);
            if (sent > 0) {
                start += static_cast<std::size_t>(sent);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            } else if (errno != EINTR) {
                return false;
            }
        }
        return finish_if_drained();
    }

    bool finish_if_drained() {
        if (source_ended && !has_pending() && !done) {
            done = true;
            ::shutdown(to, SHUT_WR);
        }
        return true;
    }
};

}  // namespace

void relay_streams(UniqueFd first, UniqueFd second) {
    // Large buffers live on the heap: relays run on threads of default stack size.
    auto forward = std::make_unique<Direction>();
    auto backward = std::make_unique<Direction>();
    forward->from = first.get();
    forward->to = second.get();
    backward->from = second.get();
    backward->to = first.get();
    bool healthy = true;
    while (healthy && !(forward->done && backward->done)) {
        // Each socket is read only while its direction has room, and written
        // only while the other direction has bytes for it.
        std::array<pollfd, 2> entries{};
        entries[0].fd = first.get();
        entries[1].fd = second.get();
        for (auto [direction, reader, writer] :
             {std::tuple{forward.get(), 0, 1}, std::tuple{backward.get(), 1, 0}}) {
            if (!direction->source_ended && !direction->has_pending()) {
                entries[static_cast<std::size_t>(reader)].events |= POLLIN;
            }
            if (direction->has_pending()) {
                entries[static_cast<std::size_t>(writer)].events |= POLLOUT;
            }
        }
        // A socket nothing is wanted of is left out, or its hang-up would wake
        // the loop again and again.
        for (pollfd& entry : entries) {
            entry.fd = entry.events == 0 ? -1 : entry.fd;
        }
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            healthy = errno == EINTR;
            continue;
        }
        if (((entries[0].revents | entries[1].revents) & POLLERR) != 0) {
            healthy = false;
            continue;
        }
        for (auto [direction, reader, writer] :
             {std::tuple{forward.get(), 0, 1}, std::tuple{backward.get(), 1, 0}}) {
            const short read_events = entries[static_cast<std::size_t>(reader)].revents;
            const short write_events = entries[static_cast<std::size_t>(writer)].revents;
            if (healthy && direction->has_pending() && (write_events & POLLOUT) != 0) {
                healthy = direction->on_writable();
            }
            if (healthy && !direction->source_ended && !direction->has_pending() &&
                (read_events & (POLLIN | POLLHUP)) != 0) {
                healthy = direction->on_readable();
            }
        }
    }
    if (!healthy) {
        close_with_reset(first);
        close_with_reset(second);
    }
}

}  // namespace zolve::tunnel_stand_in
