#pragma once

// Errors meant for the user: an upper-snake-case code the front end looks up,
// a severity, and an English sentence. Every code the programs send is here,
// each with a builder that writes its exact text, so no caller spells one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zolve/protocol/vpn_status.hpp"

namespace zolve::protocol {

enum class Severity : std::uint8_t {
    error = 0,
    warning = 1,
};

// "error" or "warning".
std::string_view name_of(Severity severity);
std::optional<Severity> severity_from_name(std::string_view name);

struct VpnError {
    std::string code;
    Severity severity = Severity::error;
    std::string message;

    static VpnError error(std::string code, std::string message);
    static VpnError warning(std::string code, std::string message);

    friend bool operator==(const VpnError&, const VpnError&) = default;
};

// The codes, compared as exact texts on both sides of the pipe.
namespace error_code {
inline constexpr std::string_view kConfigMissing = "CONFIG_MISSING";
inline constexpr std::string_view kSessionExpired = "SESSION_EXPIRED";
inline constexpr std::string_view kConfigInvalid = "CONFIG_INVALID";
inline constexpr std::string_view kConfigSocksMismatch = "CONFIG_SOCKS_MISMATCH";
inline constexpr std::string_view kConfigExtraInbound = "CONFIG_EXTRA_INBOUND";
inline constexpr std::string_view kConfigServerMissing = "CONFIG_SERVER_MISSING";
inline constexpr std::string_view kRouteFailed = "ROUTE_FAILED";
inline constexpr std::string_view kXrayStartFailed = "XRAY_START_FAILED";
inline constexpr std::string_view kSocksProxyNotReady = "SOCKS_PROXY_NOT_READY";
inline constexpr std::string_view kTunnelStartFailed = "TUNNEL_START_FAILED";
inline constexpr std::string_view kTunnelAdapterMissing = "TUNNEL_ADAPTER_MISSING";
inline constexpr std::string_view kDnsFailed = "DNS_FAILED";
inline constexpr std::string_view kLeakGuardFailed = "LEAK_GUARD_FAILED";
inline constexpr std::string_view kTunnelNoInternet = "TUNNEL_NO_INTERNET";
inline constexpr std::string_view kXrayExited = "XRAY_EXITED";
inline constexpr std::string_view kHevTunnelExited = "HEV_TUNNEL_EXITED";
inline constexpr std::string_view kTunnelDropped = "TUNNEL_DROPPED";
inline constexpr std::string_view kReconnectFailed = "RECONNECT_FAILED";
inline constexpr std::string_view kRouteCleanupFailed = "ROUTE_CLEANUP_FAILED";
// Raised by the desktop program itself; never sent on the pipe.
inline constexpr std::string_view kVpnServiceUnavailable = "VPN_SERVICE_UNAVAILABLE";
}  // namespace error_code

// How many of a child's recent output lines an error quotes.
inline constexpr std::size_t kLastOutputLines = 5;

// `message`, followed by "\nLast output:\n" and the last kLastOutputLines of
// `recent_output` joined with "\n"; `message` unchanged when there are none.
std::string with_last_output(std::string message, std::span<const std::string> recent_output);

// How a child ended: "exit code N" (signed decimal) or "it was terminated"
// when there is no exit code.
std::string exit_description(std::optional<std::int32_t> exit_code);

// One builder per code. `cause` is the failed call's error text, `reason` the
// drop or give-up reason, both appended as they are.
namespace vpn_errors {

VpnError config_missing();
VpnError session_expired();
VpnError config_invalid_json();
VpnError config_unexpected_key(std::string_view key);
VpnError config_socks_mismatch(std::string_view host = "127.0.0.1", std::uint16_t port = 10808);
VpnError config_extra_inbound(std::string_view host = "127.0.0.1", std::uint16_t port = 10808);
VpnError config_server_missing();
VpnError route_failed(std::string_view cause);
VpnError xray_start_failed(std::string_view cause);
VpnError socks_proxy_not_ready(std::string_view cause, std::span<const std::string> engine_output);
VpnError tunnel_start_failed(std::string_view cause);
VpnError tunnel_adapter_missing(std::string_view cause, std::span<const std::string> tunnel_output);
VpnError dns_failed(std::string_view cause);
VpnError leak_guard_failed(std::string_view cause);
VpnError tunnel_no_internet();
VpnError xray_exited(std::optional<std::int32_t> exit_code,
                     std::span<const std::string> engine_output);
VpnError hev_tunnel_exited(std::optional<std::int32_t> exit_code,
                           std::span<const std::string> tunnel_output);
VpnError tunnel_dropped(std::string_view reason);
VpnError reconnect_failed(std::string_view reason);
VpnError route_cleanup_failed(std::string_view cause);
VpnError vpn_service_unavailable();

}  // namespace vpn_errors

}  // namespace zolve::protocol
