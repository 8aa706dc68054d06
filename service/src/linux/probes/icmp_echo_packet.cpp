#include "zolve/service/linux/probes/icmp_echo_packet.hpp"

#include <algorithm>
#include <chrono>

namespace zolve::platform_linux {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::size_t kIcmpHeaderSize = 8;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

bool same_request(std::span<const std::uint8_t> icmp, const EchoExpectation& expected) {
    return icmp.size() >= kIcmpHeaderSize && read_u16(icmp, 4) == expected.id &&
           read_u16(icmp, 6) == expected.sequence;
}

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += read_u16(bytes, i);
    }
    if (i < bytes.size()) {
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    }
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> encode_echo_request(std::uint16_t id, std::uint16_t sequence,
                                              std::string_view payload) {
    std::vector<std::uint8_t> packet(kIcmpHeaderSize + payload.size(), 0);
    packet[0] = kEchoRequest;
    packet[4] = static_cast<std::uint8_t>(id >> 8);
    packet[5] = static_cast<std::uint8_t>(id);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::copy(payload.begin(), payload.end(), packet.begin() + kIcmpHeaderSize);
    const std::uint16_t checksum = internet_checksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

std::optional<std::span<const std::uint8_t>> icmp_in_ipv4(std::span<const std::uint8_t> packet) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4) {
        return std::nullopt;
    }
    const std::size_t header_size = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (header_size < 20 || packet.size() < header_size || packet[9] != kProtocolIcmp) {
        return std::nullopt;
    }
    return packet.subspan(header_size);
}

EchoReplyKind classify_echo_reply(std::span<const std::uint8_t> icmp, text::Ipv4Address sender,
                                  const EchoExpectation& expected) {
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
        return sender == expected.destination ? EchoReplyKind::answered : EchoReplyKind::refused;
    }
    if (type == kDestinationUnreachable || type == kTimeExceeded) {
        // The error quotes our packet's IP header and the first 8 bytes of our request.
        const auto quoted = icmp_in_ipv4(icmp.subspan(kIcmpHeaderSize));
        if (quoted && quoted->size() >= kIcmpHeaderSize && (*quoted)[0] == kEchoRequest &&
            same_request(*quoted, expected)) {
            return EchoReplyKind::refused;
        }
    }
    return EchoReplyKind::unrelated;
}

std::uint64_t echo_timeout_ms(time::Duration timeout) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0) {
        return 1;
    }
    return std::min(static_cast<std::uint64_t>(ms), kMaxEchoTimeoutMs);
}

}  // namespace zolve::platform_linux
