/*
 * Turns bytes into lower-case hexadecimal text and draws random bytes from OpenSSL's generator for
 * that text.
 */
#include "random_hex.hpp"

#include <openssl/rand.h>

#include <vector>

namespace zolve::identity {

std::string lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        // The high nibble indexes kDigits first, then the low one. For example, 0xA5 gives "a5".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::optional<std::string> random_hex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes returns 1 only on success. Any other value, including a failed draw, gives
    // nothing.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::nullopt;
    }
    return lower_hex(bytes);
}

}  // namespace zolve::identity
