#pragma once

#include <functional>
#include <memory>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/platform/connectivity_probe.hpp"
#include "zolve/service/platform/network_change.hpp"
#include "zolve/service/platform/network_ops.hpp"
#include "zolve/service/platform/network_watcher.hpp"

namespace zolve::platform {

// What the watch asks to see whether the route to the server still leaves
// through the physical interface.
struct ServerRouteCheck {
    std::shared_ptr<NetworkOps> network;
    Ipv4Address server;
};

// Everything the watch of one connected tunnel works with.
struct WatchLoopInputs {
    std::shared_ptr<NetworkWatcher> watcher;
    std::shared_ptr<ConnectivityProbe> probe;
    ServerRouteCheck server_route;
    InterfaceIndex tunnel_interface = 0;
    BestRoute physical_route;
    // Gets at most one verdict; dropped unsent when the watch is aborted.
    async::OneShotSender<DropReason> verdict;
    // The connect's check that traffic bound to no interface still goes
    // through the tunnel, made again after each route change: it fails naming
    // the route that wins instead. Empty: not checked.
    std::function<async::Awaitable<Result<void>>()> tunnel_routes;
};

// The network watch task of one connected tunnel, supplied by the platform
// layer: it ends by sending one verdict, or without one when aborted.
using WatchLoop = std::function<async::Awaitable<void>(WatchLoopInputs)>;

}  // namespace zolve::platform
