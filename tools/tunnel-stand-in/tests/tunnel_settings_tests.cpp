#include <gtest/gtest.h>

#include <string>

#include "zolve/service/controller/tunnel_config.hpp"
#include "zolve/testing/case_name.hpp"
#include "zolve/tunnel_stand_in/tunnel_settings.hpp"

namespace zolve::tunnel_stand_in {
namespace {

TEST(TunnelSettings, ReadsTheFileTheServiceWrites) {
    // Parses the service's own constant, so a change to either that text or the parser shows up
    // here.
    const auto settings = parse_tunnel_settings(controller::kTunnelConfig);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->name, controller::kTunnelAdapterName);
    EXPECT_EQ(settings->mtu, 8500u);
    EXPECT_EQ(settings->ipv4.to_string(), "198.18.0.1");
    EXPECT_EQ(settings->socks_address, controller::kEngineSocksAddress);
    EXPECT_EQ(settings->socks_port, 10808);
    EXPECT_TRUE(settings->udp_over_socks_relay);
}

TEST(TunnelSettings, TakesQuotesCommentsAndOtherOrders) {
    // CRLF endings, a tab indent, both kinds of quotes, trailing comments and sections in reverse
    // order are all accepted; udp 'tcp' turns the relay off.
    const auto settings = parse_tunnel_settings(
        "# written by a test\r\n"
        "socks5:\r\n"
        "  address: \"10.1.2.3\"  # the engine\r\n"
        "  port: 1080\r\n"
        "  udp: 'tcp'\r\n"
        "tunnel:\r\n"
        "\tname: 'tun-a'\r\n"
        "  ipv4: 198.18.0.1 # here\r\n"
        "  mtu: 1500\r\n");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->name, "tun-a");
    EXPECT_EQ(settings->mtu, 1500u);
    EXPECT_EQ(settings->socks_address.to_string(), "10.1.2.3");
    EXPECT_EQ(settings->socks_port, 1080);
    EXPECT_FALSE(settings->udp_over_socks_relay);
}

struct RefusedFile {
    std::string change;  // replaces the line that starts with its text up to ':'
    std::string error;
};

class RefusedSettings : public ::testing::TestWithParam<RefusedFile> {};

std::string with_change(const std::string& change) {
    std::string text(controller::kTunnelConfig);
    // The key is the text up to the first ':' or space at or after index 2, past the indent. "
    // mtu: 67" gives "  mtu", and "tunnel: Zolve" gives "tunnel". The first place that key appears
    // is then replaced up to its newline.
    const std::string key = change.substr(0, change.find_first_of(": ", 2));
    const auto at = text.find(key);
    const auto end = text.find('\n', at);
    return text.replace(at, end - at, change);
}

TEST_P(RefusedSettings, SaysWhichLineAndKey) {
    const auto settings = parse_tunnel_settings(with_change(GetParam().change));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSettings,
    ::testing::Values(
        RefusedFile{"  name: ", "line 2: tunnel.name is not an interface name (1 to 15 visible "
                                "characters, no '/' or ':')"},
        RefusedFile{"  name: a-name-of-16-chars",
                    "line 2: tunnel.name is not an interface name (1 to 15 visible characters, "
                    "no '/' or ':')"},
        RefusedFile{"  name: a/b", "line 2: tunnel.name is not an interface name (1 to 15 "
                                   "visible characters, no '/' or ':')"},
        RefusedFile{"  mtu: 67", "line 4: tunnel.mtu is not a whole number from 68 to 65535"},
        RefusedFile{"  mtu: 65536", "line 4: tunnel.mtu is not a whole number from 68 to 65535"},
        RefusedFile{"  mtu: 15OO", "line 4: tunnel.mtu is not a whole number from 68 to 65535"},
        RefusedFile{"  mtu:", "line 4: tunnel.mtu is not a whole number from 68 to 65535"},
        RefusedFile{"  ipv4: 198.18.0.01", "line 5: tunnel.ipv4 is not a dotted IPv4 address"},
        RefusedFile{"  port: 0", "line 7: socks5.port is not a port number from 1 to 65535"},
        RefusedFile{"  port: -1", "line 7: socks5.port is not a port number from 1 to 65535"},
        RefusedFile{"  address: localhost",
                    "line 8: socks5.address is not a dotted IPv4 address"},
        RefusedFile{"  udp: 'both'", "line 9: socks5.udp is neither 'udp' nor 'tcp'"},
        RefusedFile{"  udp: 'udp", "line 9: unterminated or trailing text after a quoted value"},
        RefusedFile{"  udp: 'udp' x", "line 9: unterminated or trailing text after a quoted value"},
        RefusedFile{"tunnel: Zolve", "line 1: a top-level line must open a section"},
        RefusedFile{"misc: 1", "line 10: a top-level line must open a section"},
        RefusedFile{"  port 10808", "line 7: expected \"key: value\" or a section"},
        RefusedFile{"  mtu: 1500\n  mtu: 1400", "line 5: tunnel.mtu is given twice"}),
    [](const auto& c) { return zolve::testing::case_name(c.index, c.param.change); });

TEST(TunnelSettings, NamesWhatIsMissing) {
    // An empty file reports tunnel.name first, with no line, and a file with only tunnel values
    // reports socks5.address next.
    EXPECT_EQ(parse_tunnel_settings("").error(), "tunnel.name is missing");
    EXPECT_EQ(parse_tunnel_settings("  name: x\n").error(), "line 1: key outside any section");
    EXPECT_EQ(parse_tunnel_settings("tunnel:\n  name: x\n  mtu: 1500\n  ipv4: 1.2.3.4\n").error(),
              "socks5.address is missing");
}

TEST(TunnelSettings, AMissingFileIsNamed) {
    // The error carries the path and the system's message for the failed read.
    const auto settings = read_tunnel_settings("/nonexistent/hev.yml");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "cannot read /nonexistent/hev.yml: No such file or directory");
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
