#pragma once

#include <memory>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/linux/network/route_system.hpp"
#include "zolve/service/platform/network_watcher.hpp"
#include "zolve/service/platform/watch_loop.hpp"

namespace zolve::platform_linux {

struct NetworkWatchOptions {
    std::shared_ptr<time::TimeSource> time = time::real_time();
    // Where link states are read; the kernel's when empty.
    std::shared_ptr<RouteSystem> routes;
};

// Watchers over an rtnetlink socket subscribed to the link and IPv4 route
// groups. Each watcher's tasks run on `executor` (the service's runtime).
// A lost notice (the socket's buffer overflowed) counts as a route change,
// since nobody can tell what was lost.
std::shared_ptr<platform::NetworkWatcherFactory> make_network_watcher_factory(
    async::Executor executor, NetworkWatchOptions options = {});

// The default route of the physical network now, leaving out the tunnel.
// Blocking.
Result<platform::BestRoute> current_default_route(platform::InterfaceIndex tunnel);

// The controller's watch loop, whose route check reads the kernel's route to
// the server and the physical network's default route.
platform::WatchLoop make_linux_watch_loop(std::shared_ptr<time::TimeSource> time);

}  // namespace zolve::platform_linux
