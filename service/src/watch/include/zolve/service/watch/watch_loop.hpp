#pragma once

#include <chrono>
#include <functional>
#include <memory>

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

// The physical route as it is now, to compare with the one recorded at
// connect after the default route changed. An error counts as a change.
using RouteCheck = std::function<async::Awaitable<Result<platform::BestRoute>>()>;

// Makes the route check of one watch from its inputs.
using RouteCheckFactory = std::function<RouteCheck(const platform::WatchLoopInputs&)>;

// The watch of one connected tunnel: probes it every interval, reacts to the
// watcher's notices, and ends by sending one verdict (TrafficStopped after
// consecutive failed probes, AdapterDown when the tunnel's link goes down,
// NetworkChanged when the physical route differs after a default-route
// change). Aborting it sends nothing.
async::Awaitable<void> watch_loop(std::shared_ptr<time::TimeSource> time,
                                  platform::WatchLoopInputs inputs, RouteCheck current_route,
                                  WatchLoopTimings timings = {});

// The controller's WatchLoop over watch_loop.
platform::WatchLoop make_watch_loop(std::shared_ptr<time::TimeSource> time,
                                    RouteCheckFactory route_checks, WatchLoopTimings timings = {});

}  // namespace zolve::watch
