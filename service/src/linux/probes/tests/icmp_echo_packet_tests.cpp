/*
 * Checks the ICMP echo helpers against hand-built messages: the checksum, the layout of a request,
 * how replies and error messages are sorted by sender and contents, finding ICMP inside a raw IPv4
 * packet, and how a time-out becomes milliseconds. A reply is made by turning an encoded request
 * into type 0 and resealing its checksum, so each case can differ from a genuine reply in just one
 * field.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "zolve/service/linux/probes/icmp_echo_packet.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const text::Ipv4Address kDestination{{192, 0, 2, 7}};
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSequence = 1;

// The checksum covers the whole message with its own field taken as zero, so that field is cleared
// before summing, then stored high byte first.
void set_checksum(Bytes& icmp) {
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = internet_checksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
}

// Type 0 is echo reply; id, sequence and payload stay as in the request, and the checksum must be
// redone because the type byte changed.
Bytes echo_reply(std::uint16_t id = kId, std::uint16_t sequence = kSequence) {
    Bytes reply = encode_echo_request(id, sequence, kEchoPayload);
    reply[0] = 0;
    set_checksum(reply);
    return reply;
}

// An IPv4 header (no options) followed by `body`.
Bytes in_ipv4(const Bytes& body, std::uint8_t protocol = 1) {
    // Twenty zero bytes, then 0x45 (version 4, a header of five 32-bit words) and the protocol at
    // byte 9, 1 being ICMP; addresses and the total length stay zero.
    Bytes packet(20, 0);
    packet[0] = 0x45;
    packet[9] = protocol;
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// A destination-unreachable message quoting our request's IP header and first 8 bytes.
Bytes unreachable_about(std::uint16_t id) {
    const Bytes request = encode_echo_request(id, kSequence, kEchoPayload);
    // Type 3 code 1 (destination unreachable), with the checksum and four unused bytes left zero
    // until set_checksum fills the checksum.
    Bytes message{3, 1, 0, 0, 0, 0, 0, 0};
    // Only the request's first 8 bytes are quoted (type, code, checksum, id, sequence) with no
    // payload, so an error can match our request only by id and sequence.
    const Bytes quoted = in_ipv4(Bytes(request.begin(), request.begin() + 8));
    message.insert(message.end(), quoted.begin(), quoted.end());
    set_checksum(message);
    return message;
}

TEST(InternetChecksum, MatchesTheWorkedExampleAndOddLengths) {
    EXPECT_EQ(internet_checksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d);
    EXPECT_EQ(internet_checksum(Bytes{0x00, 0x01, 0xf2}), static_cast<std::uint16_t>(~0xf201));
}

TEST(EchoRequest, CarriesIdSequenceAndPayloadWithAValidChecksum) {
    const Bytes request = encode_echo_request(0xABCD, 0x0102, kEchoPayload);
    // The 8-byte ICMP header plus the 32-byte payload give 40.
    ASSERT_EQ(request.size(), 40u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ((Bytes{request.begin() + 4, request.begin() + 8}), (Bytes{0xAB, 0xCD, 0x01, 0x02}));
    EXPECT_EQ(std::string(request.begin() + 8, request.end()), "zolve-latency-probe-0123456789ab");
    // Summing a message that carries its own valid checksum yields 0.
    EXPECT_EQ(internet_checksum(request), 0);
}

TEST(EchoReply, IsSortedByWhoAnsweredAndWhatItQuotes) {
    const text::Ipv4Address router{{198, 51, 100, 1}};
    struct Case {
        const char* name;
        std::function<Bytes()> message;
        text::Ipv4Address sender;
        EchoReplyKind kind;
    };
    const std::vector<Case> cases{
        {"our reply", [] { return echo_reply(); }, kDestination, EchoReplyKind::answered},
        {"reply from another host", [] { return echo_reply(); }, router, EchoReplyKind::refused},
        {"another id", [] { return echo_reply(kId + 1); }, kDestination, EchoReplyKind::unrelated},
        {"another sequence", [] { return echo_reply(kId, 2); }, kDestination,
         EchoReplyKind::unrelated},
        {"bad checksum",
         [] {
             Bytes reply = echo_reply();
             // One flipped checksum bit makes the message fail its check, so it is ignored rather
             // than taken as refused.
             reply[3] ^= 1;
             return reply;
         },
         kDestination, EchoReplyKind::unrelated},
        {"changed payload",
         [] {
             Bytes reply = echo_reply();
             // Byte 10 lies in the payload, which starts at byte 8; the checksum is redone so that
             // only the payload differs.
             reply[10] = 'X';
             set_checksum(reply);
             return reply;
         },
         kDestination, EchoReplyKind::unrelated},
        {"our own request looped back",
         [] { return encode_echo_request(kId, kSequence, kEchoPayload); }, kDestination,
         EchoReplyKind::unrelated},
        {"unreachable about our request", [] { return unreachable_about(kId); }, router,
         EchoReplyKind::refused},
        {"unreachable about another request", [] { return unreachable_about(kId + 1); }, router,
         EchoReplyKind::unrelated},
        {"cut short",
         [] {
             // Four bytes are shorter than the 8-byte echo header, so the message cannot be read
             // and is treated as unrelated.
             return Bytes{0, 0, 0xff, 0xff};
         },
         kDestination, EchoReplyKind::unrelated},
    };
    for (const Case& c : cases) {
        // No payload is given, so EchoExpectation's default, kEchoPayload, is what each reply must
        // carry.
        EXPECT_EQ(classify_echo_reply(c.message(), c.sender, {kDestination, kId, kSequence}),
                  c.kind)
            << c.name;
    }
}

TEST(EchoReply, IsFoundInsideTheIpPacketOfARawSocket) {
    const Bytes reply = echo_reply();
    const Bytes packet = in_ipv4(reply);
    const auto icmp = icmp_in_ipv4(packet);
    ASSERT_TRUE(icmp.has_value());
    EXPECT_EQ(Bytes(icmp->begin(), icmp->end()), reply);
    // Protocol 6 (TCP) is not ICMP, so nothing is found.
    EXPECT_FALSE(icmp_in_ipv4(in_ipv4(reply, 6)).has_value());
    // Twelve bytes do not hold even the 20-byte header.
    EXPECT_FALSE(icmp_in_ipv4(Bytes(packet.begin(), packet.begin() + 12)).has_value());
    Bytes long_header = packet;
    long_header[0] = 0x4F;  // 60-byte header, longer than the packet's IP part allows here
    // Forty bytes hold the 20-byte header and 20 bytes of ICMP, short of the 60 bytes this header
    // length claims.
    EXPECT_FALSE(icmp_in_ipv4(Bytes(long_header.begin(), long_header.begin() + 40)).has_value());
}

TEST(EchoTimeout, IsWholeMillisecondsBetweenOneAndTheThirtyTwoBitLimit) {
    // Zero and negative waits rise to 1; 500us truncates to 0 and rises to 1; 1500ms plus 999us
    // truncates to 1500; 10 days is 864,000,000 ms; 50 days is 4,320,000,000 ms, above the 32-bit
    // limit, so it is cut to 4,294,967,295.
    EXPECT_EQ(echo_timeout_ms(0ms), 1u);
    EXPECT_EQ(echo_timeout_ms(-5ms), 1u);
    EXPECT_EQ(echo_timeout_ms(500us), 1u);
    EXPECT_EQ(echo_timeout_ms(1500ms + 999us), 1500u);
    EXPECT_EQ(echo_timeout_ms(std::chrono::days(10)), 864'000'000u);
    EXPECT_EQ(echo_timeout_ms(std::chrono::days(50)), 4'294'967'295u);
}

}  // namespace
}  // namespace zolve::platform_linux
