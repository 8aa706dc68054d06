#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zolve/base/network_bytes.hpp"
#include "zolve/base/text.hpp"
#include "zolve/base/time/time_source.hpp"

namespace zolve::platform_linux {

// The payload of every echo request; replies must carry it back unchanged.
inline constexpr std::string_view kEchoPayload = "zolve-latency-probe-0123456789ab";

// The longest wait of one echo, in milliseconds (the limit of a 32-bit count).
inline constexpr std::uint64_t kMaxEchoTimeoutMs = 4'294'967'295;

// The Internet checksum (RFC 1071) over bytes.
using network_bytes::internet_checksum;

// An ICMP echo request (type 8) with its checksum set.
std::vector<std::uint8_t> encode_echo_request(std::uint16_t id, std::uint16_t sequence,
                                              std::string_view payload);

// The ICMP message inside an IPv4 packet as a raw socket receives it; none when
// the packet is cut short or not ICMP.
std::optional<std::span<const std::uint8_t>> icmp_in_ipv4(std::span<const std::uint8_t> packet);

enum class EchoReplyKind {
    unrelated,  // not about our request: keep waiting
    answered,   // the destination answered our request
    refused,    // an error about our request, or an answer from another host
};

struct EchoExpectation {
    text::Ipv4Address destination;
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    std::string_view payload = kEchoPayload;
};

// Sorts a received ICMP message (without IP header) that came from `sender`.
EchoReplyKind classify_echo_reply(std::span<const std::uint8_t> icmp, text::Ipv4Address sender,
                                  const EchoExpectation& expected);

// The wait of one echo: whole milliseconds, at least 1 and at most kMaxEchoTimeoutMs.
std::uint64_t echo_timeout_ms(time::Duration timeout);

}  // namespace zolve::platform_linux
