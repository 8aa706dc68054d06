/*
 * Decodes base64 strictly and checks UTF-8 for key and signature texts. decode_base64 validates as
 * it decodes, and decode_base64_text trims, decodes and then requires is_utf8.
 */
#include "zolve/update/base64_text.hpp"

#include <array>
#include <cstdint>

#include "zolve/base/text.hpp"

namespace zolve::update {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives each byte its 6-bit value or -1. '=' is -1 too, so the loop tells misplaced padding apart
// only by the character.
constexpr std::array<int, 256> decoding_table() {
    std::array<int, 256> table{};
    for (int& entry : table) {
        entry = -1;
    }
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> kValues = decoding_table();

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail("the length {} is not a multiple of 4", text.size());
    }
    std::size_t padding = 0;
    // At most two trailing '=' are stripped. Any other '=' stays in `symbols` and is reported by
    // its offset, so "====" fails at offset 0.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view symbols = text.substr(0, text.size() - padding);
    std::string out;
    out.reserve(symbols.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t bits = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const int value = kValues[static_cast<unsigned char>(symbols[i])];
        if (value < 0) {
            return symbols[i] == '=' ? fail("padding at offset {} is not at the end", i)
                                     : fail("invalid symbol at offset {}", i);
        }
        // Each symbol adds 6 bits, and each full byte is taken from the top. For "TQ==" the values
        // 19 and 16 give group 1232 with 12 bits, emitting 1232>>4 = 77 and leaving 4 bits.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    // The left-over bits must be zero. In "TQ==" they are 1232 & 15 = 0, while "TR==" leaves 1 and
    // is refused, so each byte string has one encoding.
    if ((group & ((1U << bits) - 1)) != 0) {
        return fail("the last symbol has bits set past the end of the data");
    }
    return out;
}

Result<std::string> decode_base64_text(std::string_view label, std::string_view text) {
    auto decoded = decode_base64(text::trim_unicode(text));
    if (!decoded) {
        return fail("the {} is not valid base64: {}", label, decoded.error());
    }
    if (!is_utf8(*decoded)) {
        return fail("the {} is not text", label);
    }
    return decoded;
}

// Rejects lone continuation bytes, lead bytes from 0xF8 up, truncated sequences and overlong forms
// (C0 80 decodes to 0, below the two-byte minimum 0x80). Surrogates and code points past 0x10FFFF
// are rejected as well.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace zolve::update
