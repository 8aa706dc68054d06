#include "zolve/service/linux/probes/icmp_pinger.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "zolve/base/async/select.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/service/linux/probes/icmp_echo_packet.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace {

namespace asio = boost::asio;
using platform::InterfaceIndex;
using platform::Ipv4Address;

// Room for an IP header with options, the ICMP header and a quoted packet.
constexpr std::size_t kReceiveBufferSize = 576;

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
    UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
    if (datagram.valid()) {
        return IcmpSocket{std::move(datagram), false};
    }
    UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
    if (raw.valid()) {
        return IcmpSocket{std::move(raw), true};
    }
    return std::nullopt;
}

// The descriptor owns the socket once assigned: it closes it, and the
// socket's own owner lets go.
void close_logged(asio::posix::stream_descriptor& waiter, IcmpSocket& icmp) {
    boost::system::error_code error;
    waiter.close(error);
    (void)icmp.fd.release();
    if (error) {
        service::log::log_fmt("close failed: {}", error.message());
    }
}

// Each raw-socket echo gets its own id, so concurrent pings never take each
// other's replies. Datagram sockets get theirs from the system.
std::uint16_t next_raw_id() {
    static std::atomic<std::uint16_t> counter{static_cast<std::uint16_t>(::getpid())};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// The socket bound to the job's device and source, with the id replies must
// carry; none when binding fails.
std::optional<std::uint16_t> prepare_echo(const IcmpSocket& icmp, const EchoJob& job) {
    const int fd = icmp.fd.get();
    if (job.device != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &job.device, sizeof job.device) != 0) {
        return std::nullopt;
    }
    const sockaddr_in source = to_sockaddr(job.source);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        return std::nullopt;
    }
    if (icmp.raw) {
        return next_raw_id();
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return std::nullopt;
    }
    return ntohs(bound.sin_port);
}

// What the messages waiting on the socket say: an answer, a refusal, or
// nothing yet (keep waiting).
std::optional<EchoReplyKind> read_replies(const IcmpSocket& icmp, const EchoExpectation& expected) {
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    for (;;) {
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t got = ::recvfrom(icmp.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return std::nullopt;
            }
            return EchoReplyKind::refused;  // an ICMP error reported on a datagram socket
        }
        std::span<const std::uint8_t> message(buffer.data(), static_cast<std::size_t>(got));
        if (icmp.raw) {
            const auto inner = icmp_in_ipv4(message);
            if (!inner) {
                continue;
            }
            message = *inner;
        }
        const auto from = Ipv4Address::from_u32(ntohl(sender.sin_addr.s_addr));
        const auto kind = classify_echo_reply(message, from, expected);
        if (kind != EchoReplyKind::unrelated) {
            return kind;
        }
    }
}

// Readiness of the socket to be read; false on an error of the wait.
async::Awaitable<bool> readable(asio::posix::stream_descriptor& waiter) {
    boost::system::error_code error;
    co_await waiter.async_wait(asio::posix::descriptor_base::wait_read,
                               asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted) {
        throw boost::system::system_error(error);
    }
    co_return !error;
}

// One echo on the runtime: the reply is awaited as readiness of the socket,
// raced against a timer, so a ping holds no thread while it waits.
async::Awaitable<std::optional<double>> run_echo(EchoJob job,
                                                 std::shared_ptr<time::TimeSource> time) {
    auto icmp = open_icmp_socket();
    if (!icmp) {
        co_return std::nullopt;
    }
    const auto id = prepare_echo(*icmp, job);
    if (!id) {
        co_return std::nullopt;
    }
    const EchoExpectation expected{job.destination, *id, 1, kEchoPayload};
    const auto request = encode_echo_request(expected.id, expected.sequence, kEchoPayload);
    const sockaddr_in destination = to_sockaddr(job.destination);

    const async::Executor executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor waiter(executor);
    boost::system::error_code assigned;
    waiter.assign(icmp->fd.get(), assigned);
    if (assigned) {
        co_return std::nullopt;
    }
    // The descriptor closes the socket from here on; close_logged reports a failure.
    struct Close {
        asio::posix::stream_descriptor& waiter;
        IcmpSocket& icmp;
        ~Close() { close_logged(waiter, icmp); }
    } close{waiter, *icmp};

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline =
        time->now() + std::chrono::milliseconds(static_cast<std::int64_t>(job.timeout_ms));
    if (::sendto(icmp->fd.get(), request.data(), request.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        co_return std::nullopt;
    }
    for (;;) {
        auto woke = co_await async::first_of_biased(readable(waiter), time->sleep_until(deadline));
        if (woke.index() == 1 || !std::get<0>(woke)) {
            co_return std::nullopt;
        }
        const auto kind = read_replies(*icmp, expected);
        if (!kind) {
            continue;
        }
        if (*kind == EchoReplyKind::answered) {
            const auto elapsed = Clock::now() - started;
            co_return std::chrono::duration<double, std::milli>(elapsed).count();
        }
        co_return std::nullopt;
    }
}

}  // namespace

IcmpPinger::IcmpPinger(std::shared_ptr<platform::NetworkOps> network,
                       std::shared_ptr<time::TimeSource> time)
    : network_(std::move(network)), time_(std::move(time)) {}

async::Awaitable<std::optional<double>> IcmpPinger::ping(std::string host, time::Duration timeout,
                                                         std::optional<Ipv4Address> source) {
    // Only a literal address: a name here would go to the system's resolver.
    const auto destination = text::parse_ipv4_strict(host);
    if (!destination) {
        co_return std::nullopt;
    }
    EchoJob job{*destination, {}, 0, echo_timeout_ms(timeout)};
    if (source) {
        job.source = *source;
        job.device = device_holding(*source);
        if (job.device == 0) {
            co_return std::nullopt;
        }
    } else {
        const Result<platform::BestRoute> route = co_await network_->best_route(*destination);
        if (!route) {
            co_return std::nullopt;
        }
        job.source = route->source;
        job.device = route->interface_index;
    }
    const std::optional<double> latency = co_await run_echo(job, time_);
    co_return latency;
}

}  // namespace zolve::platform_linux
