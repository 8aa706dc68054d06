#pragma once

#include <filesystem>
#include <variant>

#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform {

namespace leak_guard_rule {
// DNS (UDP and TCP port 53) through the tunnel.
struct TunnelDns {
    InterfaceIndex tunnel_interface = 0;
    friend bool operator==(const TunnelDns&, const TunnelDns&) = default;
};
// The engine's own connections.
struct Engine {
    std::filesystem::path program;
    friend bool operator==(const Engine&, const Engine&) = default;
};
struct Loopback {
    friend bool operator==(const Loopback&, const Loopback&) = default;
};
// Every other DNS.
struct BlockDns {
    friend bool operator==(const BlockDns&, const BlockDns&) = default;
};
// IPv6 outside the tunnel.
struct BlockIpv6 {
    InterfaceIndex tunnel_interface = 0;
    friend bool operator==(const BlockIpv6&, const BlockIpv6&) = default;
};
}  // namespace leak_guard_rule

using LeakGuardRule =
    std::variant<leak_guard_rule::TunnelDns, leak_guard_rule::Engine, leak_guard_rule::Loopback,
                 leak_guard_rule::BlockDns, leak_guard_rule::BlockIpv6>;

}  // namespace zolve::platform
