#pragma once

// The few IPv4 packets the stand-in reads and writes itself: it looks at TCP
// handshakes to hold them until the SOCKS5 server has answered, carries UDP in
// user space, and answers a refused connection with a TCP reset. Everything
// else crosses the kernel's own stack untouched.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;

struct Ipv4Packet {
    text::Ipv4Address source;
    text::Ipv4Address destination;
    std::uint8_t protocol = 0;
    bool fragment = false;  // more fragments follow, or not the first one
    std::span<const std::uint8_t> payload;  // after the header, up to the total length
};

struct TcpSegment {
    Endpoint source;
    Endpoint destination;
    std::uint32_t sequence = 0;
    bool syn = false;
    bool ack = false;
    bool rst = false;
};

struct UdpDatagram {
    Endpoint source;
    Endpoint destination;
    std::span<const std::uint8_t> payload;
};

// An IPv4 packet whose header and total length fit the bytes; anything else
// (IPv6, truncated, bad header length) is none.
std::optional<Ipv4Packet> parse_ipv4(std::span<const std::uint8_t> bytes);

// The TCP header of an unfragmented packet.
std::optional<TcpSegment> parse_tcp(const Ipv4Packet& packet);

// The UDP datagram of an unfragmented packet.
std::optional<UdpDatagram> parse_udp(const Ipv4Packet& packet);

// A whole IPv4 packet carrying one UDP datagram, with both checksums.
std::vector<std::uint8_t> build_udp_packet(const Endpoint& from, const Endpoint& to,
                                           std::span<const std::uint8_t> payload);

// The reset that refuses the connection a SYN opened, as if from its
// destination: what a closed port answers.
std::vector<std::uint8_t> build_tcp_reset_for(const TcpSegment& syn);

// The Internet checksum (RFC 1071) of bytes, folded, not yet inverted, over a
// starting sum.
std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
std::uint16_t checksum_finish(std::uint32_t sum);

}  // namespace zolve::tunnel_stand_in
