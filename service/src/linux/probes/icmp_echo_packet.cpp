/*
 * Builds ICMP echo requests and sorts received ICMP messages into answered, refused or unrelated,
 * measured against what was sent. icmp_in_ipv4 strips an IPv4 header from a raw packet.
 * classify_echo_reply uses it again to look inside the packet that an error message quotes.
 * echo_timeout_ms turns a duration into the millisecond wait the pinger uses.
 */
#include "zolve/service/linux/probes/icmp_echo_packet.hpp"

#include <algorithm>
#include <chrono>

#include "zolve/base/network_bytes.hpp"

namespace zolve::platform_linux {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::size_t kIcmpHeaderSize = 8;

// The id sits in bytes 4-5 and the sequence in bytes 6-7, both big-endian; a message shorter than
// 8 bytes never matches.
bool same_request(std::span<const std::uint8_t> icmp, const EchoExpectation& expected) {
    return icmp.size() >= kIcmpHeaderSize && network_bytes::read_be16(icmp, 4) == expected.id &&
           network_bytes::read_be16(icmp, 6) == expected.sequence;
}

}  // namespace

std::vector<std::uint8_t> encode_echo_request(std::uint16_t id, std::uint16_t sequence,
                                              std::string_view payload) {
    // Zero-filled, so the code byte and the checksum field are zero while the checksum is
    // computed; a 4-byte payload gives a 12-byte message.
    std::vector<std::uint8_t> packet(kIcmpHeaderSize + payload.size(), 0);
    packet[0] = kEchoRequest;
    network_bytes::write_be16(packet, 4, id);
    network_bytes::write_be16(packet, 6, sequence);
    std::copy(payload.begin(), payload.end(), packet.begin() + kIcmpHeaderSize);
    const std::uint16_t checksum = internet_checksum(packet);
    network_bytes::write_be16(packet, 2, checksum);
    return packet;
}

std::optional<std::span<const std::uint8_t>> icmp_in_ipv4(std::span<const std::uint8_t> packet) {
    // The high nibble of byte 0 is the IP version, which must be 4.
    if (packet.size() < 20 || (packet[0] >> 4) != 4) {
        return std::nullopt;
    }
    // The low nibble counts 32-bit words: 0x45 gives 5 × 4 = 20 bytes, and a value below 5 is
    // rejected.
    const std::size_t header_size = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (header_size < 20 || packet.size() < header_size || packet[9] != kProtocolIcmp) {
        return std::nullopt;
    }
    // Everything after the header is returned; the header's total-length field is not used to trim
    // it.
    return packet.subspan(header_size);
}

EchoReplyKind classify_echo_reply(std::span<const std::uint8_t> icmp, text::Ipv4Address sender,
                                  const EchoExpectation& expected) {
    // Summing a message that carries a correct checksum gives 0, so any message whose checksum
    // does not verify is unrelated.
    if (icmp.size() < kIcmpHeaderSize || internet_checksum(icmp) != 0) {
        return EchoReplyKind::unrelated;
    }
    const std::uint8_t type = icmp[0];
    if (type == kEchoReply) {
        if (!same_request(icmp, expected)) {
            return EchoReplyKind::unrelated;
        }
        const auto payload = icmp.subspan(kIcmpHeaderSize);
        const bool intact = std::ranges::equal(
            payload, std::span(reinterpret_cast<const std::uint8_t*>(expected.payload.data()),
                               expected.payload.size()));
        if (!intact) {
            return EchoReplyKind::unrelated;
        }
        // Our own intact echo coming from a host other than the destination counts as refused, not
        // answered.
        return sender == expected.destination ? EchoReplyKind::answered : EchoReplyKind::refused;
    }
    if (type == kDestinationUnreachable || type == kTimeExceeded) {
        // The error quotes our packet's IP header and the first 8 bytes of our request.
        const auto quoted = icmp_in_ipv4(icmp.subspan(kIcmpHeaderSize));
        // Only 8 bytes of our request are quoted, so the type, id and sequence are checked but not
        // the payload.
        if (quoted && quoted->size() >= kIcmpHeaderSize && (*quoted)[0] == kEchoRequest &&
            same_request(*quoted, expected)) {
            return EchoReplyKind::refused;
        }
    }
    return EchoReplyKind::unrelated;
}

std::uint64_t echo_timeout_ms(time::Duration timeout) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    // duration_cast truncates, so 0.9 ms becomes 0 and is raised to 1; long waits are capped at
    // kMaxEchoTimeoutMs.
    if (ms <= 0) {
        return 1;
    }
    return std::min(static_cast<std::uint64_t>(ms), kMaxEchoTimeoutMs);
}

}  // namespace zolve::platform_linux
