#pragma once

#include <chrono>
#include <ostream>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/host/service_manager.hpp"

namespace zolve::service::host {

using namespace std::chrono_literals;

inline constexpr time::Duration kStopQueryInterval = 250ms;
inline constexpr time::Duration kStopLimit = 30s;

// Stops a running service once and waits for it (querying every 250 ms, 30 s
// at most), then disables it, removes the unit and reloads the manager.
// Prints "uninstalled zolve-vpn" on success.
async::Awaitable<Result<void>> uninstall_service(ServiceManager& manager, time::TimeSource& time,
                                                 std::ostream& out);

}  // namespace zolve::service::host
