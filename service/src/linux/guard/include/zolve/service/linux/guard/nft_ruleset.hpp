#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zolve/base/result.hpp"

namespace zolve::platform_linux {

// The leak guard's rules with everything looked up that the rule text needs:
// interface names instead of indexes, the engine's user id instead of its
// program path.
namespace nft_rule {
struct TunnelDns {
    std::string tunnel_interface;
};
// Sockets made by processes of this user (the engine's system user).
struct ExemptUser {
    uid_t user = 0;
};
struct Loopback {};
struct BlockDns {};
struct BlockIpv6 {
    std::string tunnel_interface;
};
}  // namespace nft_rule

using NftRule = std::variant<nft_rule::TunnelDns, nft_rule::ExemptUser, nft_rule::Loopback,
                             nft_rule::BlockDns, nft_rule::BlockIpv6>;

inline constexpr std::string_view kLeakGuardTable = "inet zolve";

// Whether the kernel would accept `name` as an interface name and it can stand
// quoted in nft text without changing its meaning: 1 to 15 printable ASCII
// bytes, not "." or "..", and none of / : space " \ * (the last is nft's
// wildcard in interface name matches).
bool is_safe_interface_name(std::string_view name);

// One nft batch that replaces the table atomically: it creates the table if
// missing, deletes it and adds the new one, all in a single transaction, so no
// packet ever sees an unguarded moment. The table is owned by the socket that
// runs the batch. Accept rules precede drop rules, so an exemption always wins
// over a block whatever the order of `rules`. IPv6 blocks let neighbour and
// router discovery through (hop limit 255 only: such packets never come from
// beyond the link), without which the link's IPv6 and its routers vanish.
// Fails on an unsafe interface name or a user id of 0 (it would exempt every
// root process).
Result<std::string> leak_guard_batch(std::span<const NftRule> rules);

}  // namespace zolve::platform_linux
