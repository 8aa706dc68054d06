#pragma once

#include <memory>

#include "zolve/service/linux/network/route_system.hpp"

namespace zolve::platform_linux {

// The kernel's tables over rtnetlink: one socket per request, so calls from
// several threads never share one.
std::shared_ptr<RouteSystem> make_netlink_route_system();

}  // namespace zolve::platform_linux
