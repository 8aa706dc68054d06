/*
 * Measures the round-trip time to a literal IPv4 address with a single ICMP echo, sent from a
 * given or routed source address and interface. ping picks the source and device, either from the
 * interface holding a given source or from the best route, then runs the blocking socket work
 * through spawn_blocking. run_echo tries a datagram ICMP socket first and a raw one after it.
 * echo_on binds the socket, sends one request and polls until the deadline, classifying each
 * message and returning milliseconds only for an answer. Failure, refusal and timeout all give an
 * empty result; cancellation still propagates.
 */
#include "zolve/service/linux/probes/icmp_pinger.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "zolve/base/async/blocking.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/service/linux/probes/icmp_echo_packet.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace {

using platform::InterfaceIndex;
using platform::Ipv4Address;

// Room for an IP header with options, the ICMP header and a quoted packet.
constexpr std::size_t kReceiveBufferSize = 576;

// The job is copied into the blocking task, so it holds values only.
struct EchoJob {
    Ipv4Address destination;
    Ipv4Address source;
    InterfaceIndex device = 0;
    std::uint64_t timeout_ms = 1;
};

struct IcmpSocket {
    UniqueFd fd;
    bool raw = false;  // raw sockets see every ICMP message and its IP header
};

// The port stays zero; binding with it lets the kernel choose.
sockaddr_in to_sockaddr(Ipv4Address address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.to_u32());
    return out;
}

// The interface that holds `address`; 0 when none does.
InterfaceIndex device_holding(Ipv4Address address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return 0;
    }
    InterfaceIndex found = 0;
    // The scan stops at the first match; if_nametoindex returns 0 when the name is gone, and the
    // scan then goes on.
    for (const ifaddrs* entry = list; entry != nullptr && found == 0; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) == address.to_u32()) {
            found = ::if_nametoindex(entry->ifa_name);
        }
    }
    ::freeifaddrs(list);
    return found;
}

std::optional<IcmpSocket> open_icmp_socket() {
    // On a datagram ICMP socket the kernel uses the local port as the echo id and matches replies
    // to the socket by it.
    UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (datagram.valid()) {
        return IcmpSocket{std::move(datagram), false};
    }
    UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (raw.valid()) {
        return IcmpSocket{std::move(raw), true};
    }
    return std::nullopt;
}

void close_logged(UniqueFd fd) {
    // release keeps UniqueFd from closing the descriptor a second time; a failed close is only
    // logged.
    if (::close(fd.release()) != 0) {
        service::log::log_fmt("close failed: {}", std::strerror(errno));
    }
}

// Each raw-socket echo gets its own id, so concurrent pings never take each
// other's replies. Datagram sockets get theirs from the system.
std::uint16_t next_raw_id() {
    // Seeded from the process id so that separate processes likely start at different ids; the
    // 16-bit counter wraps from 65535 to 0.
    static std::atomic<std::uint16_t> counter{static_cast<std::uint16_t>(::getpid())};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::optional<double> echo_on(const IcmpSocket& icmp, const EchoJob& job) {
    const int fd = icmp.fd.get();
    if (job.device != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &job.device, sizeof job.device) != 0) {
        return std::nullopt;
    }
    const sockaddr_in source = to_sockaddr(job.source);
    // Binding comes before getsockname, so a datagram socket already holds the port that is read
    // back as its id.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        return std::nullopt;
    }
    // The sequence is always 1, because one request is sent per socket.
    EchoExpectation expected{job.destination, 0, 1, kEchoPayload};
    if (icmp.raw) {
        expected.id = next_raw_id();
    } else {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            return std::nullopt;
        }
        expected.id = ntohs(bound.sin_port);
    }
    const auto request = encode_echo_request(expected.id, expected.sequence, kEchoPayload);
    const sockaddr_in destination = to_sockaddr(job.destination);

    using Clock = std::chrono::steady_clock;
    // The clock starts before sendto, so the latency includes the send.
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::milliseconds(job.timeout_ms);
    if (::sendto(fd, request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    for (;;) {
        // Rounding up keeps 0.3 ms left as a 1 ms poll, so the wait does not end before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        // After a signal, the loop recomputes the remaining time and waits again.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the deadline passed; a negative value other than EINTR is a failure.
        if (ready <= 0) {
            return std::nullopt;
        }
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (got < 0) {
            // A read that would block after poll reported readiness just waits again.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;  // an ICMP error reported on a datagram socket
        }
        const auto elapsed = Clock::now() - started;
        std::span<const std::uint8_t> message(buffer.data(), static_cast<std::size_t>(got));
        // Raw sockets deliver the IP header too; anything that is not ICMP inside IPv4 is skipped.
        if (icmp.raw) {
            const auto inner = icmp_in_ipv4(message);
            if (!inner) {
                continue;
            }
            message = *inner;
        }
        const auto from = Ipv4Address::from_u32(ntohl(sender.sin_addr.s_addr));
        switch (classify_echo_reply(message, from, expected)) {
            case EchoReplyKind::unrelated:
                // Other traffic keeps the wait going within the same deadline.
                continue;
            case EchoReplyKind::refused:
                return std::nullopt;
            case EchoReplyKind::answered:
                return std::chrono::duration<double, std::milli>(elapsed).count();
        }
    }
}

std::optional<double> run_echo(const EchoJob& job) {
    auto icmp = open_icmp_socket();
    if (!icmp) {
        return std::nullopt;
    }
    const auto latency = echo_on(*icmp, job);
    // The socket is closed whatever the outcome, before the latency is returned.
    close_logged(std::move(icmp->fd));
    return latency;
}

}  // namespace

IcmpPinger::IcmpPinger(std::shared_ptr<platform::NetworkOps> network)
    : network_(std::move(network)) {}

async::Awaitable<std::optional<double>> IcmpPinger::ping(std::string host, time::Duration timeout,
                                                         std::optional<Ipv4Address> source) {
    // Only a literal address: a name here would go to the system's resolver.
    const auto destination = text::parse_ipv4_strict(host);
    // A name or malformed text gives an empty result without sending anything.
    if (!destination) {
        co_return std::nullopt;
    }
    EchoJob job{*destination, {}, 0, echo_timeout_ms(timeout)};
    if (source) {
        job.source = *source;
        job.device = device_holding(*source);
        // A given source that no local interface holds gives an empty result.
        if (job.device == 0) {
            co_return std::nullopt;
        }
    } else {
        // Without a source, the route to the destination supplies both the source address and the
        // interface.
        const Result<platform::BestRoute> route = co_await network_->best_route(*destination);
        if (!route) {
            co_return std::nullopt;
        }
        job.source = route->source;
        job.device = route->interface_index;
    }
    // The job is captured by copy, so the blocking task does not reach into the coroutine's frame.
    auto echo = [job] {
        return run_echo(job);
    };
    std::optional<double> latency;
    try {
        latency = co_await async::spawn_blocking(std::move(echo));
    } catch (...) {
        // Other exceptions from the blocking work are swallowed and leave the result empty; a
        // cancellation is rethrown so the caller's stop still goes through.
        if (async::is_cancellation(std::current_exception())) {
            throw;
        }
    }
    co_return latency;
}

}  // namespace zolve::platform_linux
