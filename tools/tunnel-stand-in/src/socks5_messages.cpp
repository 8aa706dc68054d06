/*
 * Builds and checks the bytes of SOCKS5 messages: a greeting offering only no authentication,
 * requests and UDP headers that always carry an IPv4 address, and replies whose size is worked out
 * from their first five bytes. Replies of every address type can be read whole, but only an IPv4
 * one yields an Endpoint.
 */
#include "zolve/tunnel_stand_in/socks5_messages.hpp"

#include <array>
#include <string_view>

namespace zolve::tunnel_stand_in {

namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0;
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
constexpr std::size_t kUdpHeaderSize = 10;  // RSV RSV FRAG ATYP, 4 address bytes, port

// Indexed by the reply code; codes past the end are reported as unassigned.
constexpr std::array<std::string_view, 9> kReplyMeanings = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "network unreachable",
    "host unreachable",
    "connection refused",
    "TTL expired",
    "command not supported",
    "address type not supported",
};

// Seven bytes: address type, four octets, and the port big-endian; port 1080 (0x0438) gives 0x04,
// 0x38.
void append_endpoint(std::vector<std::uint8_t>& bytes, const Endpoint& endpoint) {
    bytes.push_back(kAddressIpv4);
    bytes.insert(bytes.end(), endpoint.address.octets.begin(), endpoint.address.octets.end());
    bytes.push_back(static_cast<std::uint8_t>(endpoint.port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(endpoint.port));
}

Endpoint endpoint_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return {text::Ipv4Address{{bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]}},
            static_cast<std::uint16_t>((bytes[at + 4] << 8) | bytes[at + 5])};
}

}  // namespace

std::vector<std::uint8_t> socks5_greeting() {
    // Version 5, one method offered, method 0.
    return {kVersion, 1, kNoAuthentication};
}

Result<void> check_socks5_method_choice(std::span<const std::uint8_t, 2> answer) {
    if (answer[0] != kVersion) {
        return fail("the SOCKS server answered with version {}, not 5", answer[0]);
    }
    if (answer[1] != kNoAuthentication) {
        return fail("the SOCKS server wants authentication (method {})", answer[1]);
    }
    return ok();
}

std::vector<std::uint8_t> socks5_request(std::uint8_t command, const Endpoint& endpoint) {
    // Version, command and a reserved zero, then the address: 10 bytes in all.
    std::vector<std::uint8_t> bytes{kVersion, command, 0};
    append_endpoint(bytes, endpoint);
    return bytes;
}

// Sizes count the whole reply: four fixed bytes, the address, and two port bytes. A domain of 11
// characters gives 4 + 1 + 11 + 2 = 18.
Result<std::size_t> socks5_reply_size(std::span<const std::uint8_t, 5> start) {
    if (start[0] != kVersion) {
        return fail("the SOCKS server answered with version {}, not 5", start[0]);
    }
    switch (start[3]) {
        case kAddressIpv4:
            return 4 + 4 + 2;
        case kAddressDomain:
            return 4 + 1 + std::size_t{start[4]} + 2;
        case kAddressIpv6:
            return 4 + 16 + 2;
        default:
            return fail("the SOCKS server's reply has address type {}", start[3]);
    }
}

Result<std::optional<Endpoint>> parse_socks5_reply(std::span<const std::uint8_t> reply) {
    if (reply.size() < 5) {
        return fail("the SOCKS server's reply is cut short");
    }
    const std::uint8_t code = reply[1];
    if (code != 0) {
        const std::string_view meaning =
            code < kReplyMeanings.size() ? kReplyMeanings[code] : std::string_view("unassigned");
        return fail("the SOCKS server refused: reply {} ({})", code, meaning);
    }
    auto size = socks5_reply_size(reply.first<5>());
    if (!size) {
        return fail(std::move(size.error()));
    }
    // The reply must match its size exactly, so a reply read in two parts has to be joined whole.
    if (reply.size() != *size) {
        return fail("the SOCKS server's reply has {} bytes, not {}", reply.size(), *size);
    }
    // A domain or IPv6 bound address is success without an Endpoint; the caller decides whether
    // that will do.
    if (reply[3] != kAddressIpv4) {
        return std::optional<Endpoint>{};
    }
    return std::optional<Endpoint>(endpoint_at(reply, 4));
}

std::vector<std::uint8_t> socks5_udp_wrap(const Endpoint& destination,
                                          std::span<const std::uint8_t> payload) {
    // Reserved 0, 0 and fragment 0; the reserve lets the 10-byte header and the payload fit in one
    // allocation.
    std::vector<std::uint8_t> bytes{0, 0, 0};
    bytes.reserve(kUdpHeaderSize + payload.size());
    append_endpoint(bytes, destination);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::optional<RelayedDatagram> socks5_udp_unwrap(std::span<const std::uint8_t> datagram) {
    // Fragmented datagrams and non-IPv4 senders are dropped; the reserved bytes are not checked.
    // The payload is a view into `datagram`.
    if (datagram.size() < kUdpHeaderSize || datagram[2] != 0 || datagram[3] != kAddressIpv4) {
        return std::nullopt;
    }
    return RelayedDatagram{endpoint_at(datagram, 4), datagram.subspan(kUdpHeaderSize)};
}

}  // namespace zolve::tunnel_stand_in
