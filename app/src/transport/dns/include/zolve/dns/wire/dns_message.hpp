#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"

namespace zolve::dns::wire {

// Response codes we tell apart (RFC 1035, 4.1.1).
inline constexpr std::uint8_t kRcodeNoError = 0;
inline constexpr std::uint8_t kRcodeNameError = 3;  // NXDOMAIN

// One resource record of a message's answer section. `data` holds the record's
// data with any names in it already expanded: for CNAME the target in
// presentation form, otherwise the raw bytes.
struct ResourceRecord {
    std::string owner;  // presentation form, as DnsQuestion::name
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> data;
    std::string target;  // CNAME only: the name, labels joined by "." (no trailing dot)
};

// A message's question: the name in presentation form (labels joined by ".",
// no trailing dot; "." and the backslash escaped, bytes outside printable
// ASCII as \DDD), so that one wire name has one text.
struct DnsQuestion {
    std::string name;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;

    // The same question, the name compared without regard to ASCII case.
    bool same_as(const DnsQuestion& other) const;
};

// A name in presentation form with its ASCII letters lower-cased: names that
// DNS takes as the same (RFC 4343) give the same text.
std::string folded_name(std::string_view name);

// The parts of a response the upstream needs.
struct DnsMessage {
    std::uint16_t id = 0;
    std::vector<DnsQuestion> questions;
    bool is_response = false;
    bool truncated = false;
    std::uint8_t rcode = 0;
    std::vector<ResourceRecord> answers;
};

// Reads a whole DNS message. Refuses truncated or malformed messages, names
// longer than 255 bytes and compression pointers that do not point backwards
// (which also rules out loops).
Result<DnsMessage> decode_message(std::span<const std::uint8_t> bytes);

}  // namespace zolve::dns::wire
