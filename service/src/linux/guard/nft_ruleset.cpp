#include "zolve/service/linux/guard/nft_ruleset.hpp"

#include <fmt/format.h>

#include <vector>

namespace zolve::platform_linux {

namespace {

constexpr std::size_t kMaxInterfaceName = 15;  // IFNAMSIZ less the terminating NUL
constexpr std::string_view kDnsMatch = "meta l4proto { tcp, udp } th dport 53";
constexpr std::string_view kLinkDiscoveryAccept =
    "meta nfproto ipv6 icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
    "nd-neighbor-advert } ip6 hoplimit 255 accept";

struct Chains {
    std::vector<std::string> output_accepts;
    std::vector<std::string> output_drops;
    std::vector<std::string> input_accepts;
    std::vector<std::string> input_drops;
};

Result<std::string> quoted_interface(const std::string& name) {
    if (!is_safe_interface_name(name)) {
        return fail("leak guard: unusable interface name");
    }
    return "\"" + name + "\"";
}

Result<void> add_rule(Chains& chains, const NftRule& rule) {
    if (const auto* tunnel_dns = std::get_if<nft_rule::TunnelDns>(&rule)) {
        auto name = quoted_interface(tunnel_dns->tunnel_interface);
        if (!name) {
            return std::unexpected(name.error());
        }
        chains.output_accepts.push_back(
            fmt::format("meta nfproto ipv4 oifname {} {} accept", *name, kDnsMatch));
    } else if (const auto* exempt = std::get_if<nft_rule::ExemptUser>(&rule)) {
        if (exempt->user == 0) {
            return fail("leak guard: refusing to exempt user 0");
        }
        chains.output_accepts.push_back(
            fmt::format("meta nfproto ipv4 meta skuid {} accept", exempt->user));
    } else if (std::holds_alternative<nft_rule::Loopback>(rule)) {
        chains.output_accepts.emplace_back("oifname \"lo\" accept");
        chains.input_accepts.emplace_back("iifname \"lo\" accept");
    } else if (std::holds_alternative<nft_rule::BlockDns>(rule)) {
        chains.output_drops.push_back(fmt::format("meta nfproto ipv4 {} drop", kDnsMatch));
    } else if (const auto* block_ipv6 = std::get_if<nft_rule::BlockIpv6>(&rule)) {
        auto name = quoted_interface(block_ipv6->tunnel_interface);
        if (!name) {
            return std::unexpected(name.error());
        }
        chains.output_accepts.emplace_back(kLinkDiscoveryAccept);
        chains.input_accepts.emplace_back(kLinkDiscoveryAccept);
        chains.output_drops.push_back(fmt::format("meta nfproto ipv6 oifname != {} drop", *name));
        chains.input_drops.push_back(fmt::format("meta nfproto ipv6 iifname != {} drop", *name));
    }
    return ok();
}

// nft reads a block on one line only as "rule; rule; }" with a ";" after each
// closing brace but the last.
std::string chain_text(std::string_view name, std::string_view hook,
                       const std::vector<std::string>& accepts,
                       const std::vector<std::string>& drops) {
    std::string text =
        fmt::format("chain {} {{ type filter hook {} priority 0; policy accept; ", name, hook);
    for (const auto* rules : {&accepts, &drops}) {
        for (const std::string& rule : *rules) {
            text += rule;
            text += "; ";
        }
    }
    text += "}; ";
    return text;
}

}  // namespace

bool is_safe_interface_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool printable = c > ' ' && c < '\x7f';
        if (!printable || c == '/' || c == ':' || c == '"' || c == '\\' || c == '*') {
            return false;
        }
    }
    return true;
}

Result<std::string> leak_guard_batch(std::span<const NftRule> rules) {
    Chains chains;
    for (const NftRule& rule : rules) {
        if (auto added = add_rule(chains, rule); !added) {
            return std::unexpected(added.error());
        }
    }
    // The chains keep their hooks and only their rules are replaced, in one
    // transaction: deleting and re-creating the table instead leaves a moment
    // in which the old hooks run with their rules already gone (the kernel
    // unregisters a deleted chain's hook only after the commit), and a
    // packet let through then is a leak.
    return fmt::format(
        "add table {0} {{ flags owner; }}\n"
        "flush table {0}\n"
        "table {0} {{ flags owner; {1}{2}}}\n",
        kLeakGuardTable, chain_text("output", "output", chains.output_accepts, chains.output_drops),
        chain_text("input", "input", chains.input_accepts, chains.input_drops));
}

}  // namespace zolve::platform_linux
