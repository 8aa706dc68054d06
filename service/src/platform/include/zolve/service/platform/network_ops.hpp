#pragma once

#include <cstdint>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform {

struct SocketAddress {
    Ipv4Address address;
    std::uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Routes, adapters and DNS settings. Callable from any thread.
class NetworkOps {
  public:
    virtual ~NetworkOps() = default;

    // Refuses a route that leaves through the tunnel adapter.
    virtual async::Awaitable<Result<BestRoute>> best_route(Ipv4Address destination) = 0;
    // The route the system takes to `destination` for traffic that names no
    // interface, its routing rules honoured; a route through the tunnel is an
    // answer like any other.
    virtual async::Awaitable<Result<BestRoute>> route_to(Ipv4Address destination) = 0;
    // The interface's name in the system's network settings.
    virtual async::Awaitable<Result<std::string>> interface_alias(InterfaceIndex index) = 0;
    // The index of the IPv4 adapter named exactly `name` once it is up.
    virtual async::Awaitable<Result<InterfaceIndex>> wait_for_adapter(std::string name,
                                                                      time::Duration timeout) = 0;
    // The very same route already there counts as added, but not as ours; a
    // different route in its place (another gateway or interface) fails.
    virtual async::Awaitable<Result<RouteAdded>> add_route(RouteSpec route) = 0;
    // A route that is already gone counts as deleted.
    virtual async::Awaitable<Result<void>> delete_route(RouteSpec route) = 0;
    // Makes `server` the interface's only DNS server and its metric 1.
    virtual async::Awaitable<Result<void>> set_dns(InterfaceIndex index, Ipv4Address server) = 0;
    // Takes back what set_dns changed for the interface (on Linux without
    // systemd-resolved, the system's resolver configuration file).
    virtual async::Awaitable<Result<void>> restore_dns(InterfaceIndex index) = 0;
    virtual async::Awaitable<Result<void>> flush_dns_cache() = 0;
    // Succeeds once a TCP connection to `address` is accepted.
    virtual async::Awaitable<Result<void>> wait_for_listener(SocketAddress address,
                                                             time::Duration timeout,
                                                             time::Duration interval) = 0;
};

}  // namespace zolve::platform
