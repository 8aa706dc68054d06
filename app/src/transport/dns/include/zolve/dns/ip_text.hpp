#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zolve/dns/dns_server.hpp"

namespace zolve::dns {

// An IPv4 address in strict dotted-quad form or an IPv6 address (no zone, no
// brackets); nothing else, no white space.
std::optional<IpAddress> parse_ip_address(std::string_view text);

struct SocketAddressText {
    IpAddress address;
    std::uint16_t port = 0;
};

// "192.0.2.53:5353" or "[2001:db8::1]:53": an address and a decimal port.
std::optional<SocketAddressText> parse_socket_address(std::string_view text);

}  // namespace zolve::dns
