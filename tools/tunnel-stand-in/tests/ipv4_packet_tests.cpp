#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zolve/tunnel_stand_in/ipv4_packet.hpp"

namespace zolve::tunnel_stand_in {
namespace {

// The SYN's source endpoint, compared with what parse_tcp reads; kServer is the source of the
// built UDP answer.
const Endpoint kClient{{{198, 18, 0, 1}}, 40000};
const Endpoint kServer{{{8, 8, 8, 8}}, 53};

// A SYN as Linux sends it: 20-byte IPv4 header, 40-byte TCP header with options.
std::vector<std::uint8_t> syn_packet() {
    return {0x45, 0x00, 0x00, 0x3c, 0x12, 0x34, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00, 198, 18, 0,
            1,    203,  0,    113,  7,    0x9c, 0x40, 0x01, 0xbb, 0x11, 0x22, 0x33, 0x44, 0,
            0,    0,    0,    0xa0, 0x02, 0xfa, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x21,
            0x04, 0x04, 0x02, 0x08, 0x0a, 0,    0,    0,    1,    0,    0,    0,    0,    0x01,
            0x03, 0x03, 0x07};
}

// Summing every byte, the stored checksum included, onto an optional start value folds to zero
// when the checksum is right; a wrong one leaves a nonzero result.
bool checksum_holds(std::span<const std::uint8_t> bytes, std::uint32_t start = 0) {
    return checksum_finish(checksum_add(bytes, start)) == 0;
}

// Sum of the pseudo-header that TCP and UDP checksums cover: both addresses, the protocol number
// and the transport length, here the size of the IPv4 payload. It is passed as the start value of
// checksum_holds over the payload.
std::uint32_t pseudo_sum(const Ipv4Packet& packet) {
    return checksum_add(packet.destination.octets, checksum_add(packet.source.octets)) +
           packet.protocol + static_cast<std::uint32_t>(packet.payload.size());
}

TEST(Ipv4Packet, ReadsASyn) {
    const auto bytes = syn_packet();
    const auto packet = parse_ipv4(bytes);
    ASSERT_TRUE(packet);
    EXPECT_FALSE(packet->fragment);
    const auto segment = parse_tcp(*packet);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->source, kClient);
    EXPECT_EQ(segment->destination.to_string(), "203.0.113.7:443");
    EXPECT_EQ(segment->sequence, 0x11223344u);
    EXPECT_TRUE(segment->syn);
    EXPECT_FALSE(segment->ack);
    // A TCP packet must not parse as UDP, so parse_udp checks the protocol.
    EXPECT_FALSE(parse_udp(*packet));
}

TEST(Ipv4Packet, RefusesWhatIsNotAWholeIpv4Packet) {
    const auto whole = syn_packet();
    auto changed = [&](std::size_t at, std::uint8_t value) {
        auto bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    // 19 bytes is one short of the smallest IPv4 header.
    EXPECT_FALSE(parse_ipv4(std::span(whole).first(19)));
    EXPECT_FALSE(parse_ipv4(std::span(whole).first(59)));  // shorter than its total length
    EXPECT_FALSE(parse_ipv4(changed(0, 0x60)));            // IPv6
    EXPECT_FALSE(parse_ipv4(changed(0, 0x44)));            // header shorter than 20 bytes
    EXPECT_FALSE(parse_ipv4(changed(3, 0x10)));            // total length inside the header
    // A TCP header longer than the segment.
    EXPECT_FALSE(parse_tcp(*parse_ipv4(changed(32, 0xf0))));
    // Fragments carry no whole header: neither TCP nor UDP is read from them.
    const auto more_fragments = changed(6, 0x20);
    // A fragment still parses as IPv4 and is flagged, so callers can drop it rather than read a
    // partial transport header.
    ASSERT_TRUE(parse_ipv4(more_fragments));
    EXPECT_TRUE(parse_ipv4(more_fragments)->fragment);
    EXPECT_FALSE(parse_tcp(*parse_ipv4(more_fragments)));
    const auto later_fragment = changed(7, 0x01);
    EXPECT_TRUE(parse_ipv4(later_fragment)->fragment);
}

TEST(Ipv4Packet, BuildsUdpThatReadsBackWithValidChecksums) {
    const std::vector<std::uint8_t> payload{'a', 'n', 's', 'w', 'e', 'r', '!'};  // odd length
    const auto bytes = build_udp_packet(kServer, kClient, payload);
    // A 20-byte IPv4 header, an 8-byte UDP header and the 7-byte payload make 35 bytes.
    ASSERT_EQ(bytes.size(), 20u + 8u + payload.size());
    // Only the first 20 bytes are summed for the header checksum; the UDP checksum is checked over
    // the payload, starting from the pseudo-header sum.
    EXPECT_TRUE(checksum_holds(std::span(bytes).first(20)));
    const auto packet = parse_ipv4(bytes);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->protocol, kProtocolUdp);
    EXPECT_TRUE(checksum_holds(packet->payload, pseudo_sum(*packet)));
    const auto datagram = parse_udp(*packet);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->source, kServer);
    EXPECT_EQ(datagram->destination, kClient);
    EXPECT_EQ(std::vector(datagram->payload.begin(), datagram->payload.end()), payload);
}

TEST(Ipv4Packet, AResetAnswersTheSynFromItsDestination) {
    const auto syn_bytes = syn_packet();
    const auto syn = parse_tcp(*parse_ipv4(syn_bytes));
    // The reset must come from the SYN's destination and go to its source.
    const auto bytes = build_tcp_reset_for(*syn);
    const auto packet = parse_ipv4(bytes);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(checksum_holds(std::span(bytes).first(20)));
    EXPECT_TRUE(checksum_holds(packet->payload, pseudo_sum(*packet)));
    const auto reset = parse_tcp(*packet);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->source, syn->destination);
    EXPECT_EQ(reset->destination, syn->source);
    EXPECT_TRUE(reset->rst);
    EXPECT_TRUE(reset->ack);
    EXPECT_FALSE(reset->syn);
    // The acknowledgement number covers the SYN, or the client ignores the reset.
    const std::uint32_t acknowledged = (std::uint32_t{packet->payload[8]} << 24) |
                                       (std::uint32_t{packet->payload[9]} << 16) |
                                       (std::uint32_t{packet->payload[10]} << 8) |
                                       packet->payload[11];
    // The SYN's sequence number 0x11223344 plus one for the SYN itself gives 0x11223345. It is
    // read high byte first from bytes 8 to 11 of the TCP header.
    EXPECT_EQ(acknowledged, 0x11223345u);
}

TEST(Ipv4Packet, ChecksumOfAKnownHeader) {
    // The example header of RFC 1071's usual illustration (checksum field zero).
    const std::vector<std::uint8_t> header{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40,
                                           0x00, 0x40, 0x11, 0x00, 0x00, 0xc0, 0xa8,
                                           0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The folded sum of the header must equal this value, the one a sender stores in the checksum
    // field.
    EXPECT_EQ(checksum_finish(checksum_add(header)), 0xb861);
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
