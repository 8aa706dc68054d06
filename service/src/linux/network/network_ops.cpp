/*
 * Provides NetworkOps on Linux by running the blocking route and adapter operations on the
 * options' call pool, and the DNS calls and connection probes on the runtime's blocking pool,
 * awaiting each result from a coroutine. wait_for_adapter and wait_for_listener repeat a blocking
 * check and sleep on the options' time source between tries until one succeeds or the deadline is
 * near. make_network_ops fills empty options with the netlink route system, the system DNS
 * settings and a platform call pool before constructing the object. Each blocking lambda captures
 * shared_ptr copies and values, so the work on a pool thread does not read the object's members.
 */
#include "zolve/service/linux/network/network_ops.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "zolve/base/async/blocking.hpp"
#include "zolve/service/linux/common/platform_call_pool.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/service/linux/network/netlink_route_system.hpp"
#include "zolve/service/linux/network/route_operations.hpp"

namespace zolve::platform_linux {

namespace {

using platform::InterfaceIndex;
using platform::Ipv4Address;
using platform::RouteSpec;
using platform::SocketAddress;

// Seconds with the unit s: 20s, 1.5s.
std::string seconds_text(time::Duration span) {
    // Sub-millisecond parts are cut off. For example, 1500 ms gives "1.5s", 20000 ms gives "20s",
    // and 1050 ms gives "050", stripped to "05", so "1.05s".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        std::string digits = fmt::format("{:03}", fraction);
        // The fraction is nonzero, so at least one digit is not '0' and find_last_not_of never
        // returns npos here.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "s";
}

class LinuxNetwork final : public platform::NetworkOps {
  public:
    explicit LinuxNetwork(NetworkOpsOptions options) : options_(std::move(options)) {}

    async::Awaitable<Result<platform::BestRoute>> best_route(Ipv4Address destination) override {
        auto call = [routes = options_.routes, destination, name = options_.tunnel_adapter] {
            return find_best_route(*routes, destination, name);
        };
        co_return co_await async::spawn_blocking_on(options_.calls, std::move(call));
    }

    async::Awaitable<Result<platform::BestRoute>> route_to(Ipv4Address destination) override {
        auto call = [routes = options_.routes, destination] {
            return find_route(*routes, destination);
        };
        co_return co_await async::spawn_blocking_on(options_.calls, std::move(call));
    }

    async::Awaitable<Result<std::string>> interface_alias(InterfaceIndex index) override {
        auto call = [routes = options_.routes, index] {
            return find_interface_alias(*routes, index);
        };
        co_return co_await async::spawn_blocking_on(options_.calls, std::move(call));
    }

    async::Awaitable<Result<InterfaceIndex>> wait_for_adapter(std::string name,
                                                              time::Duration timeout) override {
        // The deadline is fixed before the first scan. A scan error ends the wait at once instead
        // of counting as "not yet".
        const auto deadline = options_.time->now() + timeout;
        for (;;) {
            auto scan = [routes = options_.routes, name] {
                return find_up_adapter(*routes, name);
            };
            Result<std::optional<InterfaceIndex>> found =
                co_await async::spawn_blocking_on(options_.calls, std::move(scan));
            if (!found) {
                co_return fail(std::move(found.error()));
            }
            if (found->has_value()) {
                // found is a Result holding an optional, so two dereferences reach the index.
                co_return **found;
            }
            // Gives up when the next sleep would reach the deadline rather than sleeping past it.
            // With a 1 s timeout and 250 ms interval and instant scans, there are scans at 0, 250,
            // 500 and 750 ms, and then 750 + 250 >= 1000 fails.
            if (options_.time->now() + options_.adapter_scan_interval >= deadline) {
                co_return fail("adapter {} did not come up within {}", name, seconds_text(timeout));
            }
            co_await options_.time->sleep_for(options_.adapter_scan_interval);
        }
    }

    async::Awaitable<Result<platform::RouteAdded>> add_route(RouteSpec route) override {
        auto call = [routes = options_.routes, route] {
            return add_route_rows(*routes, route);
        };
        co_return co_await async::spawn_blocking_on(options_.calls, std::move(call));
    }

    async::Awaitable<Result<void>> delete_route(RouteSpec route) override {
        auto call = [routes = options_.routes, route] {
            return delete_route_rows(*routes, route);
        };
        co_return co_await async::spawn_blocking_on(options_.calls, std::move(call));
    }

    async::Awaitable<Result<void>> set_dns(InterfaceIndex index, Ipv4Address server) override {
        // The interface metric of 1 has no Linux counterpart: the tunnel's
        // routes carry metric 1 themselves.
        auto call = [dns = options_.dns, index, server] {
            return dns->set_server(index, server);
        };
        co_return co_await async::spawn_blocking(std::move(call));
    }

    async::Awaitable<Result<void>> restore_dns(InterfaceIndex index) override {
        auto call = [dns = options_.dns, index] {
            return dns->restore(index);
        };
        co_return co_await async::spawn_blocking(std::move(call));
    }

    async::Awaitable<Result<void>> flush_dns_cache() override {
        auto call = [dns = options_.dns] {
            return dns->flush_cache();
        };
        co_return co_await async::spawn_blocking(std::move(call));
    }

    async::Awaitable<Result<void>> wait_for_listener(SocketAddress address, time::Duration timeout,
                                                     time::Duration interval) override {
        const auto deadline = options_.time->now() + timeout;
        for (;;) {
            // Each attempt is bounded by connect_limit, separately from the retry interval.
            auto attempt = [connect = options_.connect, address, limit = options_.connect_limit] {
                return connect(address, limit);
            };
            const bool accepted = co_await async::spawn_blocking(std::move(attempt));
            if (accepted) {
                co_return ok();
            }
            // The same deadline rule as wait_for_adapter: no final sleep that would end at or past
            // the deadline.
            if (options_.time->now() + interval >= deadline) {
                co_return fail("nothing listening on {}:{} after {}", address.address.to_string(),
                               address.port, seconds_text(timeout));
            }
            co_await options_.time->sleep_for(interval);
        }
    }

  private:
    NetworkOpsOptions options_;
};

}  // namespace

// The non-blocking connect lets poll bound the wait by limit. An immediate success returns true;
// any error other than EINPROGRESS returns false. poll returns 0 on timeout and -1 on error, and
// both give false. UniqueFd closes the socket on every return.
bool connect_once(SocketAddress address, time::Duration limit) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(address.port);
    std::memcpy(&target.sin_addr, address.address.octets.data(), 4);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd waiting{socket.get(), POLLOUT, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (::poll(&waiting, 1, static_cast<int>(ms)) != 1) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Becoming writable alone does not mean connected; SO_ERROR holds the result, for example
    // ECONNREFUSED when nothing listens.
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::shared_ptr<platform::NetworkOps> make_network_ops(NetworkOpsOptions options) {
    if (!options.routes) {
        options.routes = make_netlink_route_system();
    }
    if (!options.dns) {
        options.dns = make_system_dns_settings();
    }
    if (!options.calls) {
        options.calls = make_platform_call_pool();
    }
    return std::make_shared<LinuxNetwork>(std::move(options));
}

// Uses the kernel's route system when none is given, then deletes every row of the service's
// protocol.
Result<std::size_t> delete_routes_left_by_ended_run(std::shared_ptr<RouteSystem> routes) {
    if (!routes) {
        routes = make_netlink_route_system();
    }
    return delete_own_rows(*routes);
}

}  // namespace zolve::platform_linux
