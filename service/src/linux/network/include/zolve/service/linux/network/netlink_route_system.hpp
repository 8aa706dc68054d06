#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "zolve/service/linux/network/route_system.hpp"

namespace zolve::platform_linux {

// The kernel's tables over rtnetlink: one socket per request, so calls from
// several threads never share one.
std::shared_ptr<RouteSystem> make_netlink_route_system();

// Sends one rtnetlink request on a socket of its own and hands every data
// message of the reply to `on_payload` (which returns false for one it cannot
// read) until the kernel acknowledges, fails or ends the dump. Blocking.
SysResult netlink_transact(const std::vector<char>& request,
                           const std::function<bool(std::span<const char>)>& on_payload);

// A fresh sequence number for a request.
std::uint32_t netlink_sequence();

}  // namespace zolve::platform_linux
