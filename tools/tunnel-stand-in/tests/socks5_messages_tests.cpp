/*
 * Tests the SOCKS5 message builders and parsers byte by byte: the greeting and requests, the
 * server's method choice, reply length by address type, reply parsing with its error texts, and
 * the UDP relay header in both directions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zolve/tunnel_stand_in/socks5_messages.hpp"

namespace zolve::tunnel_stand_in {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Endpoint kDestination{{{203, 0, 113, 7}}, 443};

TEST(Socks5Messages, RequestsCarryTheDestination) {
    // The greeting offers one method, no authentication. A request is version, command, reserved
    // byte, address type 1, four address bytes and the port high byte first: 443 is 0x01 0xbb.
    EXPECT_EQ(socks5_greeting(), (Bytes{5, 1, 0}));
    EXPECT_EQ(socks5_request(kSocksCommandConnect, kDestination),
              (Bytes{5, 1, 0, 1, 203, 0, 113, 7, 0x01, 0xbb}));
    EXPECT_EQ(socks5_request(kSocksCommandUdpAssociate, Endpoint{}),
              (Bytes{5, 3, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(Socks5Messages, MethodChoice) {
    EXPECT_TRUE(check_socks5_method_choice(std::array<std::uint8_t, 2>{5, 0}));
    EXPECT_EQ(check_socks5_method_choice(std::array<std::uint8_t, 2>{5, 0xff}).error(),
              "the SOCKS server wants authentication (method 255)");
    EXPECT_EQ(check_socks5_method_choice(std::array<std::uint8_t, 2>{4, 0}).error(),
              "the SOCKS server answered with version 4, not 5");
}

TEST(Socks5Messages, ReplySizesByAddressType) {
    // The size follows from the first five bytes: 4 fixed bytes, the address and 2 port bytes.
    // IPv4 gives 4+4+2 = 10, a 9-byte domain gives 4+1+9+2 = 16, IPv6 gives 4+16+2 = 22, and
    // address type 2 has no size.
    EXPECT_EQ(socks5_reply_size(std::array<std::uint8_t, 5>{5, 0, 0, 1, 0}), 10u);
    EXPECT_EQ(socks5_reply_size(std::array<std::uint8_t, 5>{5, 0, 0, 3, 9}), 16u);
    EXPECT_EQ(socks5_reply_size(std::array<std::uint8_t, 5>{5, 0, 0, 4, 0}), 22u);
    EXPECT_FALSE(socks5_reply_size(std::array<std::uint8_t, 5>{5, 0, 0, 2, 0}));
}

TEST(Socks5Messages, Replies) {
    const auto bound = parse_socks5_reply(Bytes{5, 0, 0, 1, 127, 0, 0, 1, 0x2a, 0x38});
    ASSERT_TRUE(bound);
    // Port bytes 0x2a 0x38 are read high byte first: 42*256 + 56 = 10808.
    EXPECT_EQ((*bound)->to_string(), "127.0.0.1:10808");
    const Bytes domain{5, 0, 0, 3, 1, 'x', 0, 80};
    const auto unnamed = parse_socks5_reply(domain);
    ASSERT_TRUE(unnamed);
    // A reply naming a domain parses, but it yields no endpoint.
    EXPECT_FALSE(unnamed->has_value());
    EXPECT_EQ(parse_socks5_reply(Bytes{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}).error(),
              "the SOCKS server refused: reply 5 (connection refused)");
    EXPECT_EQ(parse_socks5_reply(Bytes{5, 200, 0, 1, 0}).error(),
              "the SOCKS server refused: reply 200 (unassigned)");
    // A reply one byte shorter than its address type needs is refused, with both counts in the
    // text.
    EXPECT_EQ(parse_socks5_reply(Bytes{5, 0, 0, 1, 127, 0, 0, 1, 0x2a}).error(),
              "the SOCKS server's reply has 9 bytes, not 10");
}

TEST(Socks5Messages, UdpHeaderBothWays) {
    const Bytes payload{'q', '?'};
    const Bytes wrapped = socks5_udp_wrap({{{8, 8, 8, 8}}, 53}, payload);
    // Two reserved zero bytes, a fragment number, the address type, four address bytes and the
    // port make a 10-byte header in front of the payload.
    EXPECT_EQ(wrapped, (Bytes{0, 0, 0, 1, 8, 8, 8, 8, 0, 53, 'q', '?'}));
    const auto relayed = socks5_udp_unwrap(wrapped);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->source.to_string(), "8.8.8.8:53");
    EXPECT_EQ(Bytes(relayed->payload.begin(), relayed->payload.end()), payload);

    Bytes fragment = wrapped;
    fragment[2] = 1;
    // Unwrap refuses a nonzero fragment number, anything shorter than the 10-byte header, and a
    // domain-name address.
    EXPECT_FALSE(socks5_udp_unwrap(fragment));
    EXPECT_FALSE(socks5_udp_unwrap(std::span(wrapped).first(9)));
    EXPECT_FALSE(socks5_udp_unwrap(Bytes{0, 0, 0, 3, 1, 'x', 0, 53}));
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
