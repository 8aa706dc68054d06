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

enum class RouteChange { add, remove };

// RTM_GETROUTE for one destination: the kernel answers with the route it
// would take, as a /32 with its interface, gateway and preferred source.
Message route_get_request(platform::Ipv4Address destination, std::uint32_t sequence);
// RTM_NEWROUTE (create, exclusive) or RTM_DELROUTE of one main-table row.
Message route_change_request(RouteChange change, const RouteRow& row, std::uint32_t sequence);
// RTM_GETLINK of one interface, or a dump of all of them.
Message link_get_request(platform::InterfaceIndex index, std::uint32_t sequence);
Message link_dump_request(std::uint32_t sequence);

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
std::optional<LinkInfo> parse_link(std::span<const char> message);

}  // namespace zolve::platform_linux::netlink
