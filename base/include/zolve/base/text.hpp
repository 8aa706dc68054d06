#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolve::text {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the same rule as browsers and Rust's from_utf8_lossy).
std::string decode_utf8_lossy(std::string_view bytes);

// Removes white space in the Unicode sense (the White_Space property) from
// both ends of UTF-8 text; trimming stops at bytes that are not UTF-8.
std::string_view trim_unicode(std::string_view utf8);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// An IPv4 address as four octets in network order.
struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    // Host-order 32-bit value (first octet in the high byte).
    std::uint32_t to_u32() const;
    static Ipv4Address from_u32(std::uint32_t value);
    std::string to_string() const;

    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// Strict dotted-quad parser: exactly four decimal octets 0..255, no leading
// zeros, no signs, no white space, nothing else. Unlike inet_aton it takes no
// octal, hexadecimal or short forms, so the text means one address only.
std::optional<Ipv4Address> parse_ipv4_strict(std::string_view text);

}  // namespace zolve::text
