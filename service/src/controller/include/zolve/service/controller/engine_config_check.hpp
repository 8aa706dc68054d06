#pragma once

// The check of the engine configuration that the desktop program hands over:
// only the shape the service is willing to run passes, the service's own log
// settings replace the document's, and the one server address comes out.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/text.hpp"
#include "zolve/service/controller/engine_config_error.hpp"

namespace zolve::controller {

// The engine's SOCKS inbound, which the tunnel program feeds.
inline constexpr std::string_view kEngineSocksListen = "127.0.0.1";
inline constexpr std::uint16_t kEngineSocksPort = 10808;

struct CheckedConfig {
    // Compact JSON, keys of every object in ascending byte order.
    std::string text;
    text::Ipv4Address server;

    friend bool operator==(const CheckedConfig&, const CheckedConfig&) = default;
};

std::expected<CheckedConfig, ConfigError> check_engine_config(std::string_view text);

// True for an outbound whose "protocol" is a string other than "freedom",
// "blackhole", "dns" and "loopback".
bool is_proxy_outbound(const json::Value& outbound);

// The IPv4 address of the one server of the one proxy outbound; anything else
// is ServerMissing.
std::expected<text::Ipv4Address, ConfigError> find_server_address(const json::Value& config);

}  // namespace zolve::controller
