#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zolve/base/result.hpp"

namespace zolve::platform_linux {

// The leak guard's rules with everything looked up that the rule text needs:
// interface names instead of indexes, a group id instead of a program path.
namespace nft_rule {
struct TunnelDns {
    std::string tunnel_interface;
};
// Sockets made with this effective group id (the engine's set-group-id program).
struct ExemptGroup {
    gid_t group = 0;
};
struct Loopback {};
struct BlockDns {};
struct BlockIpv6 {
    std::string tunnel_interface;
};
}  // namespace nft_rule

using NftRule = std::variant<nft_rule::TunnelDns, nft_rule::ExemptGroup, nft_rule::Loopback,
                             nft_rule::BlockDns, nft_rule::BlockIpv6>;

inline constexpr std::string_view leak_guard_table = "inet zolve";

// Whether the kernel would accept `name` as an interface name and it can stand
// quoted in nft text without changing its meaning: 1 to 15 printable ASCII
// bytes, not "." or "..", and none of / : space " \ * (the last is nft's
// wildcard in interface name matches).
bool is_safe_interface_name(std::string_view name);

// One nft batch that replaces the table atomically: it creates the table if
// missing, deletes it and adds the new one, all in a single transaction, so no
// packet ever sees an unguarded moment. The table is owned by the socket that
// runs the batch. Accept rules precede drop rules, so an exemption always wins
// over a block whatever the order of `rules`. Fails on an unsafe interface name
// or a group id of 0 (it would exempt every root process).
Result<std::string> leak_guard_batch(std::span<const NftRule> rules);

}  // namespace zolve::platform_linux
