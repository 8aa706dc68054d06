/*
 * Pins the code, severity and user-facing message of each vpn_errors builder, and checks that
 * status and severity names parse back only in their exact spelling. The builder table shows how
 * arguments enter the messages. A reason follows a colon, a key is quoted, and an exit code or its
 * absence picks the wording. Output lines are added one per line under "Last output:".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/protocol/vpn_error.hpp"

namespace zolve::protocol {
namespace {

struct ErrorCase {
    VpnError built;
    std::string_view code;
    Severity severity;
    std::string_view message;
};

TEST(VpnErrorTest, BuildersWriteTheExactCodesSeveritiesAndTexts) {
    const std::vector<std::string> none;
    // Six lines of output while the expected message lists only l2 to l6, so the message keeps
    // just the final five lines.
    const std::vector<std::string> output{"l1", "l2", "l3", "l4", "l5", "l6"};
    // In this table only tunnel_dropped and route_cleanup_failed are warnings. config_invalid_json
    // and config_unexpected_key share the code CONFIG_INVALID, so only the message tells them
    // apart. An empty output list adds no "Last output" section at all.
    const ErrorCase cases[] = {
        {vpn_errors::config_missing(), "CONFIG_MISSING", Severity::error,
         "No VPN configuration has been saved."},
        {vpn_errors::session_expired(), "SESSION_EXPIRED", Severity::error,
         "Your session has expired. Sign in again to connect."},
        {vpn_errors::config_invalid_json(), "CONFIG_INVALID", Severity::error,
         "The VPN configuration is not valid JSON."},
        {vpn_errors::config_unexpected_key("dns"), "CONFIG_INVALID", Severity::error,
         "The VPN configuration has an unexpected key \"dns\"."},
        {vpn_errors::config_socks_mismatch(), "CONFIG_SOCKS_MISMATCH", Severity::error,
         "The VPN configuration has no SOCKS inbound on 127.0.0.1:10808."},
        {vpn_errors::config_extra_inbound(), "CONFIG_EXTRA_INBOUND", Severity::error,
         "The VPN configuration may only have the SOCKS inbound on 127.0.0.1:10808."},
        {vpn_errors::config_server_missing(), "CONFIG_SERVER_MISSING", Severity::error,
         "The VPN configuration needs exactly one server, given as an IPv4 address."},
        {vpn_errors::route_failed("X failed"), "ROUTE_FAILED", Severity::error,
         "Couldn't set up the network routes for the VPN: X failed"},
        {vpn_errors::xray_start_failed("X"), "XRAY_START_FAILED", Severity::error,
         "Couldn't start the VPN engine: X"},
        {vpn_errors::socks_proxy_not_ready("timed out", none), "SOCKS_PROXY_NOT_READY",
         Severity::error, "The VPN engine didn't become ready: timed out"},
        {vpn_errors::socks_proxy_not_ready("timed out", output), "SOCKS_PROXY_NOT_READY",
         Severity::error,
         "The VPN engine didn't become ready: timed out\nLast output:\nl2\nl3\nl4\nl5\nl6"},
        {vpn_errors::tunnel_start_failed("X"), "TUNNEL_START_FAILED", Severity::error,
         "Couldn't start the tunnel: X"},
        {vpn_errors::tunnel_adapter_missing("X", std::vector<std::string>{"a"}),
         "TUNNEL_ADAPTER_MISSING", Severity::error,
         "The Zolve network adapter didn't appear: X\nLast output:\na"},
        {vpn_errors::dns_failed("X"), "DNS_FAILED", Severity::error,
         "Couldn't set the VPN's DNS server: X"},
        {vpn_errors::leak_guard_failed("X"), "LEAK_GUARD_FAILED", Severity::error,
         "Couldn't turn on DNS leak protection: X"},
        {vpn_errors::tunnel_no_internet(), "TUNNEL_NO_INTERNET", Severity::error,
         "Connected to the server, but no internet traffic gets through."},
        {vpn_errors::xray_exited(-1, none), "XRAY_EXITED", Severity::error,
         "The VPN engine stopped unexpectedly (exit code -1)."},
        {vpn_errors::xray_exited(std::nullopt, std::vector<std::string>{"a", "b"}), "XRAY_EXITED",
         Severity::error,
         "The VPN engine stopped unexpectedly (it was terminated).\nLast output:\na\nb"},
        {vpn_errors::hev_tunnel_exited(1, none), "HEV_TUNNEL_EXITED", Severity::error,
         "The tunnel stopped unexpectedly (exit code 1)."},
        {vpn_errors::tunnel_dropped("no route"), "TUNNEL_DROPPED", Severity::warning,
         "The VPN connection dropped; reconnecting. Reason: no route"},
        {vpn_errors::reconnect_failed("gave up"), "RECONNECT_FAILED", Severity::error,
         "The VPN couldn't reconnect: gave up"},
        {vpn_errors::route_cleanup_failed("X"), "ROUTE_CLEANUP_FAILED", Severity::warning,
         "A VPN route couldn't be removed: X"},
        {vpn_errors::vpn_service_unavailable(), "VPN_SERVICE_UNAVAILABLE", Severity::error,
         "The Zolve VPN service isn't running. Reinstall Zolve."},
    };
    for (const auto& c : cases) {
        // Traces by message, since several cases share a code.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.built.code, c.code);
        EXPECT_EQ(c.built.severity, c.severity);
        EXPECT_EQ(c.built.message, c.message);
    }
}

TEST(VpnErrorTest, NamesReadBackOnlyExactly) {
    for (auto status : {VpnStatus::Connecting, VpnStatus::Connected, VpnStatus::Disconnecting,
                        VpnStatus::Disconnected}) {
        // Each of the four statuses must read back from its own written name.
        EXPECT_EQ(vpn_status_from_name(name_of(status)), status);
    }
    // Matching is case-sensitive: a lowercase status name is refused rather than mapped.
    EXPECT_EQ(vpn_status_from_name("connected"), std::nullopt);
    EXPECT_EQ(severity_from_name(name_of(Severity::warning)), Severity::warning);
    // A capitalized severity name is refused in the same way.
    EXPECT_EQ(severity_from_name("Error"), std::nullopt);
}

}  // namespace
}  // namespace zolve::protocol
