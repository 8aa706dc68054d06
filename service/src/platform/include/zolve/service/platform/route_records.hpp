#pragma once

#include <cstdint>
#include <variant>

#include "zolve/base/text.hpp"

namespace zolve::platform {

using Ipv4Address = text::Ipv4Address;
using InterfaceIndex = std::uint32_t;

// The interface, gateway (0.0.0.0 when on-link) and local address the system
// would use to reach a destination.
struct BestRoute {
    InterfaceIndex interface_index = 0;
    Ipv4Address next_hop;
    Ipv4Address source;

    friend bool operator==(const BestRoute&, const BestRoute&) = default;
};

// One route to destination/32 through a gateway.
struct HostRoute {
    Ipv4Address destination;
    InterfaceIndex interface_index = 0;
    Ipv4Address next_hop;

    friend bool operator==(const HostRoute&, const HostRoute&) = default;
};

// 0.0.0.0/1 and 128.0.0.0/1 on one interface: all of IPv4 without replacing
// the default route.
struct SplitDefaultRoute {
    InterfaceIndex interface_index = 0;

    friend bool operator==(const SplitDefaultRoute&, const SplitDefaultRoute&) = default;
};

using RouteSpec = std::variant<HostRoute, SplitDefaultRoute>;

}  // namespace zolve::platform
