#pragma once

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/platform/network_ops.hpp"

namespace zolve::controller {

// Whether traffic bound to no interface goes through the tunnel for each of
// kTunnelRouteChecks. Routes with a lower metric (another VPN's, say), a
// routing rule, or split routes that someone deleted send it past the tunnel
// while the probe, bound to the tunnel, still passes: the kernel is asked
// where that traffic goes. The failure names the route that wins.
async::Awaitable<Result<void>> check_tunnel_routes(platform::NetworkOps& network,
                                                   platform::InterfaceIndex tunnel);

}  // namespace zolve::controller
