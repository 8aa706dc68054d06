#pragma once

// The kernel's own TCP stack, in a network namespace that only the stand-in
// can reach. The adapter's packets are written into a peer TUN there (the
// carrier); an nftables rule sends every TCP connection that arrives on it to
// one listener, whose accepted sockets still know the address the client
// asked for (SO_ORIGINAL_DST). Replies leave by the carrier's default route
// and are copied back into the adapter.
//
// The namespace is made by a short-lived thread, so the rest of the program,
// and every socket toward the SOCKS server, stays in the namespace the
// program was started in. The namespace ends with the program.

#include <cstdint>
#include <optional>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

using platform_linux::UniqueFd;

inline constexpr std::string_view kCarrierName = "carrier";

struct PrivateStack {
    UniqueFd network_namespace;
    UniqueFd carrier;   // the peer TUN: write the adapter's packets, read the replies
    UniqueFd listener;  // accepts every redirected TCP connection (blocking)
};

// The carrier's own address differs from the adapter's, or the private
// stack would take the adapter's packets for its own and drop them.
Result<PrivateStack> make_private_stack(std::uint32_t mtu, const text::Ipv4Address& adapter);

// The carrier's address beside the adapter's: the one above it.
text::Ipv4Address carrier_address_for(const text::Ipv4Address& adapter);

// The destination the client of an accepted connection asked for.
Result<Endpoint> original_destination(int accepted);

}  // namespace zolve::tunnel_stand_in
