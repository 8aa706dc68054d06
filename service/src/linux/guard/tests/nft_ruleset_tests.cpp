/*
 * Checks the exact nft batch text that leak_guard_batch builds from a rule list, and that it
 * refuses interface names and a user exemption it must not put into a command. Each expected batch
 * comes from batch() and the fixed heads below, so a test spells out only the rules between them;
 * a change to the table header, hooks or separators in the builder must change these heads too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zolve/service/linux/guard/nft_ruleset.hpp"

namespace zolve::platform_linux {
namespace {

// The text before the output chain's first rule: the table is added if absent and flushed, then
// both chains are declared again inside one table block.
constexpr std::string_view kOutputHead =
    "add table inet zolve { flags owner; }\n"
    "flush table inet zolve\n"
    "table inet zolve { flags owner; chain output { type filter hook output priority 0; "
    "policy accept; ";
constexpr std::string_view kInputHead =
    "chain input { type filter hook input priority 0; policy accept; ";

// Both chains carry this accept when BlockIpv6 is given, with the "; " separator the builder puts
// after every rule.
constexpr std::string_view discovery =
    "meta nfproto ipv6 icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
    "nd-neighbor-advert } ip6 hoplimit 255 accept; ";

// The output rules close their chain with "}; ", the input chain follows, and the final "}; }"
// closes it and the table; empty arguments give two chains with no rules.
std::string batch(std::string_view output_rules, std::string_view input_rules) {
    return std::string(kOutputHead) + std::string(output_rules) + "}; " + std::string(kInputHead) +
           std::string(input_rules) + "}; }\n";
}

TEST(NftRuleset, TheConnectRulesBecomeOneReplacingBatch) {
    const std::vector<NftRule> rules = {
        nft_rule::TunnelDns{"Zolve"}, nft_rule::ExemptUser{1234},   nft_rule::Loopback{},
        nft_rule::BlockDns{},         nft_rule::BlockIpv6{"Zolve"},
    };
    EXPECT_EQ(leak_guard_batch(rules),
              batch("meta nfproto ipv4 oifname \"Zolve\" meta l4proto { tcp, udp } th dport 53 "
                    "accept; meta nfproto ipv4 meta skuid 1234 accept; oifname \"lo\" accept; " +
                        std::string(discovery) +
                        "meta nfproto ipv4 meta l4proto { tcp, udp } th dport 53 drop; "
                        "meta nfproto ipv6 oifname != \"Zolve\" drop; ",
                    "iifname \"lo\" accept; " + std::string(discovery) +
                        "meta nfproto ipv6 iifname != \"Zolve\" drop; "));
}

// BlockDns comes first here, yet its drop follows the loopback accept, since each chain lists all
// its accepts before all its drops.
TEST(NftRuleset, ExemptionsWinOverBlocksWhateverTheOrder) {
    const std::vector<NftRule> rules = {nft_rule::BlockDns{}, nft_rule::Loopback{}};
    EXPECT_EQ(leak_guard_batch(rules),
              batch("oifname \"lo\" accept; "
                    "meta nfproto ipv4 meta l4proto { tcp, udp } th dport 53 drop; ",
                    "iifname \"lo\" accept; "));
    EXPECT_EQ(leak_guard_batch({}), batch("", ""));
}

// Each name here either could leave the quoted string or is no interface name: the 16-character
// one is one past the limit, and the NUL, newline and non-ASCII bytes fail the printable check.
TEST(NftRuleset, RefusesWhatCouldChangeTheCommand) {
    const std::vector<std::string> unsafe = {
        "",        ".",      "..",  "a/b",  "a:1",  "sixteen-chars-xx",
        "a b",     "x\"; }", "a\\", "eth*", "a\nb", std::string("a\0b", 3),
        "\xc3\xa9"};
    for (const std::string& bad : unsafe) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_safe_interface_name(bad));
        const std::vector<NftRule> tunnel = {nft_rule::TunnelDns{bad}};
        EXPECT_EQ(leak_guard_batch(tunnel), fail("leak guard: unusable interface name"));
        const std::vector<NftRule> ipv6 = {nft_rule::BlockIpv6{bad}};
        EXPECT_FALSE(leak_guard_batch(ipv6));
    }
    for (const std::string good : {"Zolve", "tun0", "fifteen-chars-x", "wg.0", "a-b_c@1"}) {
        EXPECT_TRUE(is_safe_interface_name(good)) << good;
    }
    const std::vector<NftRule> root = {nft_rule::ExemptUser{0}};
    EXPECT_EQ(leak_guard_batch(root), fail("leak guard: refusing to exempt user 0"));
}

}  // namespace
}  // namespace zolve::platform_linux
