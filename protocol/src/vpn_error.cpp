/*
 * Builds the user-facing VPN errors and warnings, each a VpnError that pairs a code from
 * error_code with a Severity and a message. The vpn_errors factories either use fixed text or
 * format a cause, a host and port, or an exit code into it. Those that report a child process
 * which crashed or never became ready append its recent output through with_last_output. Severity
 * converts to and from its wire names "error" and "warning".
 */
#include "zolve/protocol/vpn_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zolve::protocol {

std::string_view name_of(Severity severity) {
    // Any value other than warning is named "error".
    return severity == Severity::warning ? "warning" : "error";
}

// Matching is exact and case-sensitive. Any other name, such as "Error" or "fatal", gives nullopt
// so the reader can refuse it.
std::optional<Severity> severity_from_name(std::string_view name) {
    if (name == "error") {
        return Severity::error;
    }
    if (name == "warning") {
        return Severity::warning;
    }
    return std::nullopt;
}

VpnError VpnError::error(std::string code, std::string message) {
    return VpnError{std::move(code), Severity::error, std::move(message)};
}

VpnError VpnError::warning(std::string code, std::string message) {
    return VpnError{std::move(code), Severity::warning, std::move(message)};
}

// Appends a header and then the newest output lines, at most kLastOutputLines of them, one per
// line with no trailing newline. Example: message "m" with output {"a","b"} and a limit of at
// least two gives "m\nLast output:\na\nb". Empty output returns the message unchanged, without the
// header.
std::string with_last_output(std::string message, std::span<const std::string> recent_output) {
    if (recent_output.empty()) {
        return message;
    }
    const std::size_t shown = std::min(recent_output.size(), kLastOutputLines);
    message += "\nLast output:\n";
    // last() keeps the final entries, so the oldest lines are the ones dropped when there are more
    // than the limit.
    const auto tail = recent_output.last(shown);
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (i > 0) {
            message += '\n';
        }
        message += tail[i];
    }
    return message;
}

// Gives the phrase the exit messages put inside parentheses: 3 yields "exit code 3", and no code
// yields "it was terminated".
std::string exit_description(std::optional<std::int32_t> exit_code) {
    if (!exit_code) {
        return "it was terminated";
    }
    return fmt::format("exit code {}", *exit_code);
}

namespace vpn_errors {

namespace {

// Joins text and cause with nothing between them, so each caller's text ends in ": ".
VpnError error_with_cause(std::string_view code, std::string_view text, std::string_view cause) {
    return VpnError::error(std::string(code), fmt::format("{}{}", text, cause));
}

}  // namespace

VpnError config_missing() {
    return VpnError::error(std::string(error_code::kConfigMissing),
                           "No VPN configuration has been saved.");
}

VpnError session_expired() {
    return VpnError::error(std::string(error_code::kSessionExpired),
                           "Your session has expired. Sign in again to connect.");
}

VpnError config_invalid_json() {
    return VpnError::error(std::string(error_code::kConfigInvalid),
                           "The VPN configuration is not valid JSON.");
}

// The key is put between quotes as given, with no escaping.
VpnError config_unexpected_key(std::string_view key) {
    // Shares kConfigInvalid with config_invalid_json, so the code alone does not tell these two
    // faults apart.
    return VpnError::error(std::string(error_code::kConfigInvalid),
                           fmt::format("The VPN configuration has an unexpected key \"{}\".", key));
}

// Example: host "h" and port 5 give "The VPN configuration has no SOCKS inbound on h:5."
VpnError config_socks_mismatch(std::string_view host, std::uint16_t port) {
    return VpnError::error(
        std::string(error_code::kConfigSocksMismatch),
        fmt::format("The VPN configuration has no SOCKS inbound on {}:{}.", host, port));
}

VpnError config_extra_inbound(std::string_view host, std::uint16_t port) {
    return VpnError::error(
        std::string(error_code::kConfigExtraInbound),
        fmt::format("The VPN configuration may only have the SOCKS inbound on {}:{}.", host, port));
}

VpnError config_server_missing() {
    return VpnError::error(
        std::string(error_code::kConfigServerMissing),
        "The VPN configuration needs exactly one server, given as an IPv4 address.");
}

VpnError route_failed(std::string_view cause) {
    return error_with_cause(error_code::kRouteFailed,
                            "Couldn't set up the network routes for the VPN: ", cause);
}

VpnError xray_start_failed(std::string_view cause) {
    return error_with_cause(error_code::kXrayStartFailed, "Couldn't start the VPN engine: ", cause);
}

// The output is appended after the formatted cause, so the cause stays on the first line of the
// message.
VpnError socks_proxy_not_ready(std::string_view cause, std::span<const std::string> engine_output) {
    return VpnError::error(
        std::string(error_code::kSocksProxyNotReady),
        with_last_output(fmt::format("The VPN engine didn't become ready: {}", cause),
                         engine_output));
}

VpnError tunnel_start_failed(std::string_view cause) {
    return error_with_cause(error_code::kTunnelStartFailed, "Couldn't start the tunnel: ", cause);
}

VpnError tunnel_adapter_missing(std::string_view cause,
                                std::span<const std::string> tunnel_output) {
    return VpnError::error(
        std::string(error_code::kTunnelAdapterMissing),
        with_last_output(fmt::format("The Zolve network adapter didn't appear: {}", cause),
                         tunnel_output));
}

VpnError dns_failed(std::string_view cause) {
    return error_with_cause(error_code::kDnsFailed, "Couldn't set the VPN's DNS server: ", cause);
}

VpnError leak_guard_failed(std::string_view cause) {
    return error_with_cause(error_code::kLeakGuardFailed,
                            "Couldn't turn on DNS leak protection: ", cause);
}

// No cause is taken; the whole message is fixed text.
VpnError tunnel_no_internet() {
    return VpnError::error(std::string(error_code::kTunnelNoInternet),
                           "Connected to the server, but no internet traffic gets through.");
}

VpnError xray_exited(std::optional<std::int32_t> exit_code,
                     std::span<const std::string> engine_output) {
    // Example: exit code 1 with no output lines gives "The VPN engine stopped unexpectedly (exit
    // code 1)." with no output section.
    return VpnError::error(std::string(error_code::kXrayExited),
                           with_last_output(fmt::format("The VPN engine stopped unexpectedly ({}).",
                                                        exit_description(exit_code)),
                                            engine_output));
}

VpnError hev_tunnel_exited(std::optional<std::int32_t> exit_code,
                           std::span<const std::string> tunnel_output) {
    return VpnError::error(std::string(error_code::kHevTunnelExited),
                           with_last_output(fmt::format("The tunnel stopped unexpectedly ({}).",
                                                        exit_description(exit_code)),
                                            tunnel_output));
}

// One of two warnings here, along with route_cleanup_failed; every other factory builds an error.
VpnError tunnel_dropped(std::string_view reason) {
    return VpnError::warning(
        std::string(error_code::kTunnelDropped),
        fmt::format("The VPN connection dropped; reconnecting. Reason: {}", reason));
}

VpnError reconnect_failed(std::string_view reason) {
    // Unlike tunnel_dropped, a failed reconnect is reported at error severity.
    return error_with_cause(error_code::kReconnectFailed, "The VPN couldn't reconnect: ", reason);
}

VpnError route_cleanup_failed(std::string_view cause) {
    // A leftover route is only a warning, and its cause is formatted in directly rather than
    // through error_with_cause.
    return VpnError::warning(std::string(error_code::kRouteCleanupFailed),
                             fmt::format("A VPN route couldn't be removed: {}", cause));
}

VpnError vpn_service_unavailable() {
    return VpnError::error(std::string(error_code::kVpnServiceUnavailable),
                           "The Zolve VPN service isn't running. Reinstall Zolve.");
}

}  // namespace vpn_errors

}  // namespace zolve::protocol
