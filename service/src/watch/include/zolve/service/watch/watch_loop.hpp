#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/platform/watch_loop.hpp"

namespace zolve::watch {

using namespace std::chrono_literals;

inline constexpr time::Duration kProbeInterval = 15s;
inline constexpr time::Duration kProbeTimeout = 5s;
inline constexpr unsigned kFailedProbesForDrop = 2;

struct WatchLoopTimings {
    // The first probe falls one interval after the start; late ticks are
    // delayed, not caught up.
    time::Duration probe_interval = kProbeInterval;
    time::Duration probe_timeout = kProbeTimeout;
    unsigned failed_probes_for_drop = kFailedProbesForDrop;
};

// The routes of the connection as they are now.
struct CurrentRoutes {
    // The route the system takes to the server for traffic bound to no
    // interface.
    platform::BestRoute to_server;
    // The physical network's default route, leaving out the tunnel. The route
    // to the server cannot show a new gateway under it: it is the service's
    // own host route, which stays in place when the gateway changes.
    platform::BestRoute physical_default;
};

// Reads the current routes after a change. An error counts as a change.
using RouteCheck = std::function<async::Awaitable<Result<CurrentRoutes>>()>;

// Why the routes no longer fit the physical route recorded at connect, or
// nothing when they do: the route to the server must still leave through the
// recorded interface and gateway (not through the tunnel), and so must the
// physical default route. Source addresses are not compared.
std::optional<std::string> route_misfit(const CurrentRoutes& now,
                                        const platform::BestRoute& physical,
                                        platform::InterfaceIndex tunnel);

// Makes the route check of one watch from its inputs.
using RouteCheckFactory = std::function<RouteCheck(const platform::WatchLoopInputs&)>;

// The watch of one connected tunnel: probes it every interval, reacts to the
// watcher's notices, and ends by sending one verdict (TrafficStopped after
// consecutive failed probes, AdapterDown when the tunnel's link goes down,
// NetworkChanged when the routes no longer fit after a route change or after
// another link went down). Aborting it sends nothing.
async::Awaitable<void> watch_loop(std::shared_ptr<time::TimeSource> time,
                                  platform::WatchLoopInputs inputs, RouteCheck current_route,
                                  WatchLoopTimings timings = {});

// The controller's WatchLoop over watch_loop.
platform::WatchLoop make_watch_loop(std::shared_ptr<time::TimeSource> time,
                                    RouteCheckFactory route_checks, WatchLoopTimings timings = {});

}  // namespace zolve::watch
