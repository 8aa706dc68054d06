#pragma once

// What the stand-in takes from hev.yml: the adapter to make and the SOCKS5
// server to carry its traffic to. The file is the small YAML subset the
// service writes: top-level sections holding indented "key: value" lines,
// values bare or in single or double quotes, '#' comments.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/base/text.hpp"

namespace zolve::tunnel_stand_in {

inline constexpr std::uint32_t kMinMtu = 68;
inline constexpr std::uint32_t kMaxMtu = 65535;

struct TunnelSettings {
    std::string name;  // tunnel.name: the adapter's interface name
    std::uint32_t mtu = 0;
    text::Ipv4Address ipv4;            // tunnel.ipv4: the adapter's address
    text::Ipv4Address socks_address;   // socks5.address
    std::uint16_t socks_port = 0;      // socks5.port
    bool udp_over_socks_relay = true;  // socks5.udp is 'udp' (UDP ASSOCIATE), not 'tcp'
};

// Unknown sections and keys (tunnel.guid, misc.log-level) are accepted and
// ignored. Errors name the line and the key, never the offending text.
Result<TunnelSettings> parse_tunnel_settings(std::string_view text);

Result<TunnelSettings> read_tunnel_settings(const std::filesystem::path& file);

}  // namespace zolve::tunnel_stand_in
