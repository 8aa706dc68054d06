#pragma once

// The SOCKS5 messages (RFC 1928) of a client without authentication: the
// greeting, CONNECT and UDP ASSOCIATE requests, their replies, and the header
// of relayed UDP datagrams. Pure functions over bytes; the socket work is in
// socks5_client.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

inline constexpr std::uint8_t kSocksCommandConnect = 1;
inline constexpr std::uint8_t kSocksCommandUdpAssociate = 3;

// Version 5, one method offered: no authentication.
std::vector<std::uint8_t> socks5_greeting();

// Whether the server's method choice accepts no authentication.
Result<void> check_socks5_method_choice(std::span<const std::uint8_t, 2> answer);

std::vector<std::uint8_t> socks5_request(std::uint8_t command, const Endpoint& endpoint);

// How many bytes the whole reply has, known from its first five bytes (the
// fifth starts the bound address: its length for a domain name).
Result<std::size_t> socks5_reply_size(std::span<const std::uint8_t, 5> start);

// The bound address of a whole reply that reports success; a refusal names
// the reply code and its meaning. A bound domain name or IPv6 address is
// none: the stand-in speaks IPv4 only.
Result<std::optional<Endpoint>> parse_socks5_reply(std::span<const std::uint8_t> reply);

// A UDP datagram for `destination`, with the relay header.
std::vector<std::uint8_t> socks5_udp_wrap(const Endpoint& destination,
                                          std::span<const std::uint8_t> payload);

struct RelayedDatagram {
    Endpoint source;
    std::span<const std::uint8_t> payload;
};

// A datagram from the relay: its IPv4 source and payload. Fragments, domain
// names and IPv6 sources are none.
std::optional<RelayedDatagram> socks5_udp_unwrap(std::span<const std::uint8_t> datagram);

}  // namespace zolve::tunnel_stand_in
