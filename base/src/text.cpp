/*
 * Decodes UTF-8 lossily, trims Unicode whitespace from both ends of a string, and converts and
 * strictly parses dotted-decimal IPv4 addresses. decode_one checks one sequence at the front
 * against the well-formed byte ranges; decode_last steps back over continuation bytes to find the
 * final sequence and hands it to decode_one. decode_utf8_lossy keeps each valid sequence and emits
 * kReplacement once per maximal invalid prefix, while trim_unicode strips whitespace code points
 * from each end until it meets an invalid or non-space sequence.
 */
#include "zolve/base/text.hpp"

#include <fmt/format.h>

namespace zolve::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes consumed; on failure the maximal invalid prefix
    bool valid;
};

// Decodes one sequence at the front of `s` (which is not empty), following
// the well-formed byte ranges of the Unicode standard (table 3-7).
Decoded decode_one(std::string_view s) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // Lead bytes 0x80 to 0xC1 and above 0xF4 fall to the invalid branch, since they are either
    // continuations or start overlong or out-of-range forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // Only the second byte's range is narrowed: after E0 it excludes overlong forms, after ED
        // surrogates, after F0 overlong forms, and after F4 values beyond the highest code point.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // A sequence cut off by the end reports the bytes present: a three-byte lead followed by
        // one valid continuation and then the end gives length 2 and one replacement for both.
        if (i >= s.size()) return {0, i, false};
        const unsigned char b = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The length stops before the bad byte, so that byte is decoded anew: a three-byte lead
        // followed by 'A' gives length 1, then 'A' decodes as itself.
        if (b < min || b > max) return {0, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Decodes the last code point of `s`; invalid unless a whole sequence ends
// exactly at the end (a valid lead byte may precede stray continuations).
Decoded decode_last(std::string_view s) {
    std::size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes, the most any sequence carries.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4) {
        --start;
    }
    Decoded last = decode_one(s.substr(start));
    // A lead byte followed by more continuations than it needs decodes shorter than the tail, so
    // the tail is marked invalid and trimming stops.
    if (last.length != s.size() - start) last.valid = false;
    return last;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (d.valid) {
            out.append(bytes.substr(0, d.length));
        } else {
            out.append(kReplacement);
        }
        // Each step removes at least one byte, so the loop always ends.
        bytes.remove_prefix(d.length);
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Besides the listed values, a contiguous range of space code points is matched here.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
        const Decoded d = decode_one(s);
        // Invalid bytes are never trimmed; they end the scan like any non-space.
        if (!d.valid || !is_unicode_space(d.code_point)) break;
        s.remove_prefix(d.length);
    }
    while (!s.empty()) {
        const Decoded d = decode_last(s);
        if (!d.valid || !is_unicode_space(d.code_point)) break;
        s.remove_suffix(d.length);
    }
    return s;
}

std::uint32_t Ipv4Address::to_u32() const {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

Ipv4Address Ipv4Address::from_u32(std::uint32_t v) {
    return {{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
}

std::string Ipv4Address::to_string() const {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::optional<Ipv4Address> parse_ipv4_strict(std::string_view text) {
    Ipv4Address address;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            // A fourth digit ends parsing at once, which also keeps `value` from growing past
            // three digits.
            if (++digits > 3) return std::nullopt;
        }
        // A field may not be empty, exceed 255, or have a leading zero: "0" is accepted but "01"
        // and "256" are not.
        if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
        address.octets[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    // Anything after the fourth field, such as a trailing space, rejects the whole text.
    if (!text.empty()) return std::nullopt;
    return address;
}

}  // namespace zolve::text
