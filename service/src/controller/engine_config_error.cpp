/*
 * Turns a ConfigError into the VpnError reported to the desktop program. Only UnexpectedKey
 * carries text taken from the configuration, so only its key goes through escape_key, which
 * decodes it leniently as UTF-8, walks it code point by code point, and escapes quotes,
 * backslashes, line breaks and the code points needs_escape lists before the key enters a message.
 */
#include "zolve/service/controller/engine_config_error.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "zolve/base/text.hpp"
#include "zolve/service/controller/engine_config_check.hpp"

namespace zolve::controller {
namespace {

// Code points that would break the message's line, or change how the text
// around the key is read or shown.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Decodes one code point of valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    // The lead byte gives the length: 0xf0 and above means three continuation bytes, 0xe0 and
    // above two, otherwise one.
    const std::size_t extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
    // Example: 0xC3 0xA9 has one extra byte, so c = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9 &
    // 0x3F) = 0xE9.
    char32_t c = lead & (0x3fu >> extra);
    for (std::size_t k = 0; k < extra && i < text.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3fu);
    }
    return c;
}

std::string escape_key(std::string_view raw) {
    // Decoded leniently first so that decode_at, which assumes valid UTF-8, only sees well-formed
    // sequences.
    const std::string key = text::decode_utf8_lossy(raw);
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size();) {
        const std::size_t start = i;
        const char32_t c = decode_at(key, i);
        switch (c) {
            case '"':
                out += "\\\"";
                // continue moves on to the next code point of the loop, so an escaped character is
                // not copied again below.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (needs_escape(c)) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        } else {
            // Code points left as they are get their original bytes, from start up to i.
            out.append(key, start, i - start);
        }
    }
    return out;
}

}  // namespace

protocol::VpnError config_error_to_vpn_error(const ConfigError& error) {
    switch (error.kind) {
        case ConfigErrorKind::InvalidJson:
            return protocol::vpn_errors::config_invalid_json();
        case ConfigErrorKind::UnexpectedKey:
            return protocol::vpn_errors::config_unexpected_key(escape_key(error.key));
        case ConfigErrorKind::SocksMismatch:
            return protocol::vpn_errors::config_socks_mismatch(kEngineSocksListen,
                                                               kEngineSocksPort);
        case ConfigErrorKind::ExtraInbound:
            return protocol::vpn_errors::config_extra_inbound(kEngineSocksListen, kEngineSocksPort);
        case ConfigErrorKind::ServerMissing:
            return protocol::vpn_errors::config_server_missing();
    }
    // Reached only for a kind value outside the listed enumerators.
    return protocol::vpn_errors::config_invalid_json();
}

protocol::VpnError config_missing_error() {
    return protocol::vpn_errors::config_missing();
}

}  // namespace zolve::controller
