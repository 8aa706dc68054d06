/*
 * Hashes the bytes with SHA-256 through OpenSSL's one-shot digest call and wraps the standard
 * base64 of the digest in the quoted source form of a script hash.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <array>

namespace zolve::assets::testing {

std::string sha256_source(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    // Base64 turns every three bytes into four characters, so four times the rounded-up third of
    // the largest digest, plus one for the terminating NUL that EVP_EncodeBlock writes, fits any
    // digest; a 32-byte SHA-256 digest gives 44 characters.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    // The returned length counts the characters without the terminator, so the string below holds
    // no NUL.
    const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(base64.data()),
                       static_cast<std::size_t>(length)) +
           "'";
}

}  // namespace zolve::assets::testing
