#pragma once

// rtnetlink requests and replies as bytes, kept apart from the socket so that
// they can be checked without a kernel.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "zolve/service/linux/network/route_system.hpp"

namespace zolve::platform_linux::netlink {

using Message = std::vector<char>;

// The route protocol number every route of the service carries, so that a
// run's start can tell the rows an ended run left behind from everyone
// else's. Not one of the kernel's values (0-4), nor any that iproute2's
// rt_protos names (up to eigrp, 192); `ip route` shows it as "proto 201".
inline constexpr std::uint8_t kRouteProtocol = 201;

enum class RouteChange { add, remove };

// RTM_GETROUTE for one destination: the kernel answers with the route it
// would take, as a /32 with its interface, gateway and preferred source.
Message route_get_request(platform::Ipv4Address destination, std::uint32_t sequence);
// RTM_NEWROUTE (create, exclusive) or RTM_DELROUTE of one main-table row,
// with the service's route protocol: the kernel deletes only a row that
// carries it.
Message route_change_request(RouteChange change, const RouteRow& row, std::uint32_t sequence);
// RTM_GETLINK of one interface, or a dump of all of them.
Message link_get_request(platform::InterfaceIndex index, std::uint32_t sequence);
Message link_dump_request(std::uint32_t sequence);
// RTM_GETROUTE dump of every IPv4 route of every table.
Message route_dump_request(std::uint32_t sequence);

// One message of a reply, as the request loop needs to see it.
struct Payload {};  // a data message: parse it with the functions below
struct Ack {};      // the request succeeded (an error message with code 0)
struct Failure {
    int error = 0;  // positive errno
};
struct Done {};  // the end of a dump
struct Malformed {};
using ReplyPart = std::variant<Payload, Ack, Failure, Done, Malformed>;

// Splits a received datagram into its messages (whole messages only).
std::vector<std::span<const char>> split(std::span<const char> datagram);
ReplyPart classify(std::span<const char> message);

std::optional<RouteLookup> parse_route(std::span<const char> message);

// One row of a route dump and the table it is in. A row without a gateway is
// on-link; one without an interface (a blackhole, or several next hops) has
// interface 0.
struct ListedRoute {
    std::uint32_t table = 0;
    std::uint8_t protocol = 0;
    RouteRow row;
};
std::optional<ListedRoute> parse_route_row(std::span<const char> message);
std::optional<LinkInfo> parse_link(std::span<const char> message);

}  // namespace zolve::platform_linux::netlink
