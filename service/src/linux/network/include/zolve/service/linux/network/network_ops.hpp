#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/linux/network/dns_settings.hpp"
#include "zolve/service/linux/network/route_system.hpp"
#include "zolve/service/platform/network_ops.hpp"

namespace zolve::platform_linux {

// One TCP connection attempt bounded by `limit`: true when it was accepted.
// Blocking.
using ConnectAttempt = std::function<bool(platform::SocketAddress address, time::Duration limit)>;
bool connect_once(platform::SocketAddress address, time::Duration limit);

struct NetworkOpsOptions {
    std::shared_ptr<RouteSystem> routes;  // the kernel's when empty
    std::shared_ptr<DnsSettings> dns;     // the system's when empty
    std::shared_ptr<time::TimeSource> time = time::real_time();
    ConnectAttempt connect = connect_once;
    // The tunnel adapter: a best route through it is stale state.
    std::string tunnel_adapter = "Zolve";
    time::Duration adapter_scan_interval = std::chrono::milliseconds(250);
    time::Duration connect_limit = std::chrono::seconds(1);
    // Where the netlink requests run (a pool of their own when empty); DNS
    // settings and connect attempts stay on the runtime's blocking pool.
    std::shared_ptr<async::BlockingPool> calls;
};

// Routes, adapters and DNS settings. Keeps no state of its own: every call
// works on the system's tables, its blocking requests on the blocking pool.
std::shared_ptr<platform::NetworkOps> make_network_ops(NetworkOpsOptions options = {});

// For the service's start-up, before it serves: deletes the routes a run that
// was killed while connected left in the kernel's table (the server's host
// route; the tunnel's routes go with its adapter). Blocking. The number
// deleted.
Result<std::size_t> delete_routes_left_by_ended_run(std::shared_ptr<RouteSystem> routes = {});

}  // namespace zolve::platform_linux
