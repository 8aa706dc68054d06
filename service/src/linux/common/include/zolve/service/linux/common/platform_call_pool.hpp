#pragma once

// The short netlink and nftables calls of the adapters (route lookups, route
// changes, link scans, leak-guard batches) run on threads of their own, so a
// connect's steps never wait behind other blocking work: many pings, a slow
// D-Bus call or a TCP connect attempt on the runtime's blocking pool.

#include <cstddef>
#include <memory>

#include "zolve/base/async/blocking.hpp"

namespace zolve::platform_linux {

inline constexpr std::size_t kPlatformCallThreads = 2;

// One pool shared by the adapters of a service session.
inline std::shared_ptr<async::BlockingPool> make_platform_call_pool() {
    return std::make_shared<async::BlockingPool>(kPlatformCallThreads);
}

}  // namespace zolve::platform_linux
