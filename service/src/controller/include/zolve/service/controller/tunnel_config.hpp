#pragma once

// The fixed values of the connect steps that the engine and the tunnel
// program must agree on.

#include <array>
#include <string_view>

#include "zolve/service/platform/route_records.hpp"

namespace zolve::controller {

inline constexpr std::string_view kTunnelAdapterName = "Zolve";
inline constexpr platform::Ipv4Address kTunnelDnsServer{{8, 8, 8, 8}};
inline constexpr platform::Ipv4Address kEngineSocksAddress{{127, 0, 0, 1}};
inline constexpr std::string_view kEngineProgramName = "zolve-core";

// Once the split routes are in, traffic to these must leave through the
// tunnel: the probe's targets (the probe itself is bound to the tunnel, so it
// cannot tell), and one address in the upper half, which the other route
// covers.
inline constexpr std::array<platform::Ipv4Address, 3> kTunnelRouteChecks{{
    {{1, 1, 1, 1}},
    {{1, 0, 0, 1}},
    {{149, 112, 112, 112}},
}};

// The text of hev.yml: adapter "Zolve", the engine's SOCKS inbound, and the
// tunnel address the probe is sent from.
inline constexpr std::string_view kTunnelConfig =
    "tunnel:\n"
    "  name: Zolve\n"
    "  guid: 1fe03a08-5f09-4632-a920-0fa6b214a597\n"
    "  mtu: 8500\n"
    "  ipv4: 198.18.0.1\n"
    "socks5:\n"
    "  port: 10808\n"
    "  address: 127.0.0.1\n"
    "  udp: 'udp'\n"
    "misc:\n"
    "  log-level: warn\n";

}  // namespace zolve::controller
