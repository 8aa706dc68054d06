#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_server.hpp"

namespace zolve::dns {

// Parses one server entry: "https://host/path#pinned-ip", "https://ip/path",
// "ip", "ip:port" or "[ipv6]:port" (blanks around it are trimmed).
Result<DnsServer> parse_server_spec(std::string_view entry);

// For the resolver's own settings: an invalid entry is reported on
// `diagnostics` ("dns: dropping invalid server ...") and dropped.
std::optional<DnsServer> parse_configured_server(std::string_view entry, std::ostream& diagnostics);

// For servers a request names itself: an invalid entry is dropped silently.
std::optional<DnsServer> parse_request_server(std::string_view entry);

}  // namespace zolve::dns
