#pragma once

// The rtnetlink notices of the link and IPv4 route groups, read from bytes so
// that they can be checked without a kernel.

#include <optional>
#include <span>
#include <vector>

#include "zolve/service/platform/route_records.hpp"
#include "zolve/service/watch/raw_notice.hpp"

namespace zolve::platform_linux {

// The raw notices in one datagram of the notice socket: a link notice for
// every RTM_NEWLINK and RTM_DELLINK, a route notice for every RTM_NEWROUTE
// and RTM_DELROUTE of an IPv4 route outside the local table. Everything else
// is left out.
std::vector<watch::RawNotice> parse_notices(std::span<const char> datagram);

// One IPv4 default route of a route dump.
struct DefaultRouteRow {
    platform::InterfaceIndex interface_index = 0;
    platform::Ipv4Address gateway;  // 0.0.0.0 when on-link
    platform::Ipv4Address source;   // 0.0.0.0 when the table names none
    std::uint32_t metric = 0;

    friend bool operator==(const DefaultRouteRow&, const DefaultRouteRow&) = default;
};

// The row of one RTM_NEWROUTE message when it is a unicast IPv4 default route
// of the main table with one outgoing interface.
std::optional<DefaultRouteRow> parse_default_route(std::span<const char> message);

// The default route the system uses for the physical network: the row with
// the lowest metric, leaving out the tunnel's link.
std::optional<platform::BestRoute> best_default_route(const std::vector<DefaultRouteRow>& rows,
                                                      platform::InterfaceIndex tunnel);

}  // namespace zolve::platform_linux
