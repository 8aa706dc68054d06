#pragma once

// What each route and adapter operation does with the kernel's tables, as
// blocking calls; NetworkOps runs them on the blocking pool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/network/route_system.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform_linux {

// "<operation> failed: <the system's message>".
std::string system_failure(std::string_view operation, int error);

// Refuses a route through the adapter named `tunnel_name` (left over from an
// earlier run); a link whose name cannot be read is not refused.
Result<platform::BestRoute> find_best_route(RouteSystem& system, platform::Ipv4Address destination,
                                            std::string_view tunnel_name);

// The kernel's route to `destination` (RTM_GETROUTE with no interface, so the
// routing rules apply), whatever interface it leaves through.
Result<platform::BestRoute> find_route(RouteSystem& system, platform::Ipv4Address destination);

Result<std::string> find_interface_alias(RouteSystem& system, platform::InterfaceIndex index);

// One scan of the links: the index of the first one named exactly `name` that
// is up; none when there is no such link yet.
Result<std::optional<platform::InterfaceIndex>> find_up_adapter(RouteSystem& system,
                                                                std::string_view name);

// A row already there with the same gateway and interface counts as added but
// not as ours; any other row in the way fails the call with a text naming it.
// The route is ours when this call added a row of it: a SplitDefault half
// found in place lies on the tunnel, which takes it along when it goes. On a
// failure the rows this call added are removed again.
Result<platform::RouteAdded> add_route_rows(RouteSystem& system, const platform::RouteSpec& spec);

// Every row is attempted; a row already gone counts as deleted. The first
// failure is returned.
Result<void> delete_route_rows(RouteSystem& system, const platform::RouteSpec& spec);

// For the service's start-up, before it serves: deletes every row of the
// service's route protocol, which only a run that ended without taking its
// routes back (killed) can have left. Rows gone meanwhile are not counted; the
// first failure is returned once every row has been attempted. The number
// deleted.
Result<std::size_t> delete_own_rows(RouteSystem& system);

}  // namespace zolve::platform_linux
