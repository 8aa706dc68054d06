/*
 * Reads and writes raw IPv4 packets as they pass through a TUN device: parsers turn bytes into
 * views of the header fields and payload needed here, and builders produce whole UDP packets and
 * TCP resets with their IPv4 and transport checksums. Parsing never copies: payload spans point
 * into the caller's buffer, which must outlive them. Building goes through ipv4_with_header for
 * the 20-byte header, fills the transport header at offset 20, then sums pseudo header and segment
 * with checksum_add and checksum_finish.
 */
#include "zolve/tunnel_stand_in/ipv4_packet.hpp"

#include <algorithm>
#include <atomic>

namespace zolve::tunnel_stand_in {

namespace {

constexpr std::size_t kIpv4HeaderSize = 20;
constexpr std::size_t kTcpHeaderSize = 20;
constexpr std::size_t kUdpHeaderSize = 8;
constexpr std::uint8_t kDefaultTtl = 64;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpRst = 0x04;
constexpr std::uint8_t kTcpAck = 0x10;

// Fields are big-endian: bytes 0x12 0x34 read as 0x1234.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{read16(bytes, at)} << 16) | read16(bytes, at + 2);
}

void write16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void write32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    write16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    write16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

text::Ipv4Address address_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return text::Ipv4Address{{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]}};
}

// An IPv4 header for `payload_size` bytes of `protocol`, with its checksum;
// the payload follows at offset 20.
std::vector<std::uint8_t> ipv4_with_header(const text::Ipv4Address& from,
                                           const text::Ipv4Address& to, std::uint8_t protocol,
                                           std::size_t payload_size) {
    // One identification counter for all packets and threads; relaxed order suffices since only
    // distinct values matter, and it wraps from 65535 to 0.
    static std::atomic<std::uint16_t> next_id{1};
    std::vector<std::uint8_t> packet(kIpv4HeaderSize + payload_size, 0);
    // 0x45 puts version 4 in the high nibble and a header length of 5 words (20 bytes) in the low
    // one.
    packet[0] = 0x45;
    write16(packet, 2, static_cast<std::uint16_t>(packet.size()));
    write16(packet, 4, next_id.fetch_add(1, std::memory_order_relaxed));
    write16(packet, 6, 0x4000);  // don't fragment
    packet[8] = kDefaultTtl;
    packet[9] = protocol;
    std::copy(from.octets.begin(), from.octets.end(), packet.begin() + 12);
    std::copy(to.octets.begin(), to.octets.end(), packet.begin() + 16);
    // The checksum is taken last, over the header with its own field still zero from the vector's
    // initialisation.
    write16(packet, 10, checksum_finish(checksum_add(std::span(packet).first(kIpv4HeaderSize))));
    return packet;
}

// The sum of the TCP/UDP pseudo header.
std::uint32_t pseudo_header_sum(const text::Ipv4Address& from, const text::Ipv4Address& to,
                                std::uint8_t protocol, std::size_t length) {
    // Source, destination, a zero byte with the protocol, and the transport length; protocol and
    // length are added as plain numbers because checksum_finish folds any carry.
    std::uint32_t sum = checksum_add(from.octets);
    sum = checksum_add(to.octets, sum);
    return sum + protocol + static_cast<std::uint32_t>(length);
}

}  // namespace

// Ones' complement sum in 16-bit words, folding the carry back after each add so the sum stays
// small. An odd last byte counts as the high byte of a word padded with zero: {0x12, 0x34, 0x56}
// adds 0x1234 and 0x5600. Pass the result as `sum` to continue over more data.
std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        sum += read16(bytes, at);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    if (at < bytes.size()) {
        sum += std::uint32_t{bytes[at]} << 8;
    }
    return sum;
}

// Folds until no carry is left, then complements: 0x2fffe folds to 0x10000, then to 0x0001, and
// gives 0xfffe.
std::uint16_t checksum_finish(std::uint32_t sum) {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::optional<Ipv4Packet> parse_ipv4(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kIpv4HeaderSize || (bytes[0] >> 4) != 4) {
        return std::nullopt;
    }
    // The low nibble counts 32-bit words: 0x46 means a 24-byte header, whose options are skipped.
    const std::size_t header_size = std::size_t{bytes[0] & 0x0fU} * 4;
    const std::size_t total = read16(bytes, 2);
    // The total length in the header decides where the payload ends: padding after it is ignored,
    // and a packet cut shorter than it is refused.
    if (header_size < kIpv4HeaderSize || total < header_size || total > bytes.size()) {
        return std::nullopt;
    }
    const std::uint16_t fragment_field = read16(bytes, 6);
    Ipv4Packet packet;
    packet.protocol = bytes[9];
    packet.source = address_at(bytes, 12);
    packet.destination = address_at(bytes, 16);
    // A set more-fragments bit or a nonzero offset marks a fragment; the don't-fragment bit does
    // not.
    packet.fragment = (fragment_field & 0x2000) != 0 || (fragment_field & 0x1fff) != 0;
    packet.payload = bytes.subspan(header_size, total - header_size);
    return packet;
}

std::optional<TcpSegment> parse_tcp(const Ipv4Packet& packet) {
    const auto bytes = packet.payload;
    // A fragment need not begin with the TCP header, so fragments are not read.
    if (packet.protocol != kProtocolTcp || packet.fragment || bytes.size() < kTcpHeaderSize) {
        return std::nullopt;
    }
    // The data offset is the high nibble of byte 12 in 32-bit words: 0x50 gives 20 bytes, 0x80
    // gives 32.
    const std::size_t header_size = std::size_t{bytes[12]} / 16 * 4;
    if (header_size < kTcpHeaderSize || header_size > bytes.size()) {
        return std::nullopt;
    }
    const std::uint8_t flags = bytes[13];
    TcpSegment segment;
    segment.source = {packet.source, read16(bytes, 0)};
    segment.destination = {packet.destination, read16(bytes, 2)};
    segment.sequence = read32(bytes, 4);
    segment.syn = (flags & kTcpSyn) != 0;
    segment.ack = (flags & kTcpAck) != 0;
    segment.rst = (flags & kTcpRst) != 0;
    return segment;
}

std::optional<UdpDatagram> parse_udp(const Ipv4Packet& packet) {
    const auto bytes = packet.payload;
    if (packet.protocol != kProtocolUdp || packet.fragment || bytes.size() < kUdpHeaderSize) {
        return std::nullopt;
    }
    // The UDP length covers header and data; bytes past it are ignored, and the checksum is not
    // verified.
    const std::size_t length = read16(bytes, 4);
    if (length < kUdpHeaderSize || length > bytes.size()) {
        return std::nullopt;
    }
    return UdpDatagram{{packet.source, read16(bytes, 0)},
                       {packet.destination, read16(bytes, 2)},
                       bytes.subspan(kUdpHeaderSize, length - kUdpHeaderSize)};
}

std::vector<std::uint8_t> build_udp_packet(const Endpoint& from, const Endpoint& to,
                                           std::span<const std::uint8_t> payload) {
    // Layout: IPv4 header at 0, UDP ports at 20 and 22, length at 24, checksum at 26, payload at
    // 28.
    const std::size_t length = kUdpHeaderSize + payload.size();
    std::vector<std::uint8_t> packet = ipv4_with_header(from.address, to.address, kProtocolUdp,
                                                        length);
    write16(packet, kIpv4HeaderSize, from.port);
    write16(packet, kIpv4HeaderSize + 2, to.port);
    write16(packet, kIpv4HeaderSize + 4, static_cast<std::uint16_t>(length));
    std::copy(payload.begin(), payload.end(), packet.begin() + kIpv4HeaderSize + kUdpHeaderSize);
    // The checksum covers the pseudo header, the UDP header with its checksum still zero, and the
    // payload.
    const auto datagram = std::span<const std::uint8_t>(packet).subspan(kIpv4HeaderSize);
    std::uint16_t checksum = checksum_finish(
        checksum_add(datagram, pseudo_header_sum(from.address, to.address, kProtocolUdp, length)));
    // A computed zero is sent as all ones: zero means "no checksum" in UDP.
    write16(packet, kIpv4HeaderSize + 6, checksum == 0 ? 0xffff : checksum);
    return packet;
}

// The reset comes from the endpoint the SYN was sent to, with addresses and ports swapped, so the
// sender sees its connection attempt refused.
std::vector<std::uint8_t> build_tcp_reset_for(const TcpSegment& syn) {
    std::vector<std::uint8_t> packet = ipv4_with_header(syn.destination.address,
                                                        syn.source.address, kProtocolTcp,
                                                        kTcpHeaderSize);
    const std::size_t at = kIpv4HeaderSize;
    write16(packet, at, syn.destination.port);
    write16(packet, at + 2, syn.source.port);
    // Sequence 0 with ACK set; the acknowledgement number wraps mod 2^32, so a SYN with sequence
    // 0xffffffff gets 0.
    write32(packet, at + 4, 0);
    write32(packet, at + 8, syn.sequence + 1);  // the SYN takes one sequence number
    // A data offset of 5 words (0x50); the window and urgent pointer stay zero.
    packet[at + 12] = static_cast<std::uint8_t>((kTcpHeaderSize / 4) << 4);
    packet[at + 13] = kTcpRst | kTcpAck;
    const auto segment = std::span<const std::uint8_t>(packet).subspan(at);
    write16(packet, at + 16,
            checksum_finish(checksum_add(
                segment, pseudo_header_sum(syn.destination.address, syn.source.address,
                                           kProtocolTcp, kTcpHeaderSize))));
    return packet;
}

}  // namespace zolve::tunnel_stand_in
