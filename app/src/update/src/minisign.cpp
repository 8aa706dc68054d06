/*
 * Reads minisign public keys and signatures from base64-wrapped text and checks a package against
 * them with OpenSSL's Ed25519. verify_installer runs the steps in order: key ids must match, and
 * the file signature must verify over the bytes, or over their BLAKE2b-512 digest when the tag is
 * "ED". The global signature must verify over the file signature followed by the trusted comment.
 * Finally, the "file:" name in that comment must equal the expected name. signature_lines_only
 * re-encodes just the first four signature lines.
 */
#include "zolve/update/minisign.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "zolve/update/base64_text.hpp"

namespace zolve::update {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 algorithm bytes, an 8-byte key id and a 32-byte public key.
constexpr std::size_t kKeyBytes = 42;
// 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
constexpr std::size_t kSignatureBytes = 74;
constexpr std::size_t kGlobalBytes = 64;

// The fields of one parsed signature file, taken from its second, third and fourth lines.
struct MinisignSignature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 digest
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, so
// "a\r\nb\n" gives ["a", "b"], while blank lines in the middle are kept as empty lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A key's algorithm bytes are always "Ed"; a signature's are "Ed" (over the
// bytes) or "ED" (over their digest), which names no kind of key.
bool is_ed25519_key_tag(std::string_view bytes) {
    return bytes.starts_with("Ed");
}

bool is_ed25519_signature_tag(std::string_view bytes) {
    return bytes.starts_with("Ed") || bytes.starts_with("ED");
}

// Copies N bytes starting at `offset`; callers keep offset + N within the size already checked,
// such as 10 + 32 = 42 for a key.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::string_view bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset, N, out.begin());
    return out;
}

Result<UpdateKey> read_key(std::string_view decoded_text) {
    // The first line is a comment and is skipped; only the second line is decoded.
    const auto lines = lines_of(decoded_text);
    if (lines.size() < 2) {
        return fail("there is no key line after the comment");
    }
    auto key = decode_base64(lines[1]);
    if (!key) {
        return fail("the key line is not base64: {}", key.error());
    }
    if (key->size() != kKeyBytes || !is_ed25519_key_tag(*key)) {
        return fail("the key line does not hold an Ed25519 minisign key");
    }
    return UpdateKey{take<8>(*key, 2), take<32>(*key, 10)};
}

Result<MinisignSignature> read_signature(std::string_view text) {
    const auto lines = lines_of(text);
    // Lines after the fourth are ignored; the first line is skipped like a key's comment.
    if (lines.size() < 4) {
        return fail("expected 4 lines, found {}", lines.size());
    }
    auto signature = decode_base64(lines[1]);
    if (!signature) {
        return fail("the signature line is not base64: {}", signature.error());
    }
    if (signature->size() != kSignatureBytes || !is_ed25519_signature_tag(*signature)) {
        return fail("the signature line does not hold an Ed25519 minisign signature");
    }
    if (!lines[2].starts_with(kTrustedPrefix)) {
        return fail("the third line does not begin \"trusted comment: \"");
    }
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != kGlobalBytes) {
        return fail("the global signature is not 64 base64-encoded bytes");
    }
    MinisignSignature read;
    // The second tag byte separates "ED" (prehashed) from "Ed".
    read.prehashed = (*signature)[1] == 'D';
    read.key_id = take<8>(*signature, 2);
    read.signature = take<64>(*signature, 10);
    read.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    read.global_signature = take<64>(*global, 0);
    return read;
}

// Takes the earliest queued OpenSSL error and clears the rest, so a later message never reports a
// stale error.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no reason given";
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Deleters that let unique_ptr release OpenSSL objects on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ok when `signature` is a valid Ed25519 signature of `message`; false when
// it is not; a message for a failure of OpenSSL itself.
Result<bool> ed25519_verifies(const UpdateKey& key, std::string_view message,
                              const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return fail("Ed25519 is not available: {}", openssl_reason());
    }
    // Any result other than 1 counts as "does not verify", including an internal error during this
    // call.
    const int verified =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // A rejected signature can leave errors queued; clearing them keeps them out of later
    // openssl_reason calls.
    ERR_clear_error();
    return verified == 1;
}

Result<std::string> blake2b512(std::string_view bytes) {
    std::string digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        return fail("BLAKE2b-512 is not available: {}", openssl_reason());
    }
    return digest;
}

}  // namespace

Result<UpdateKey> parse_update_key(std::string_view text) {
    auto decoded = decode_base64_text("update public key", text);
    if (!decoded) {
        return fail(std::move(decoded.error()));
    }
    auto key = read_key(*decoded);
    if (!key) {
        return fail("the update public key is invalid: {}", key.error());
    }
    return key;
}

// Trusted-comment fields are separated by tabs, and the first one starting "file:" wins.
// "timestamp:1\tfile:a.deb" gives "a.deb"; without such a field the placeholder is returned and
// then fails the name check.
std::string signed_file_name(std::string_view trusted_comment) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = trusted_comment.find('\t', start);
        const std::string_view field = trusted_comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with("file:")) {
            return std::string(field.substr(5));
        }
        if (tab == std::string_view::npos) {
            return "(no file name)";
        }
        start = tab + 1;
    }
}

Result<std::string> signature_lines_only(std::string_view signature_text) {
    auto text = decode_base64_text("update signature", signature_text);
    if (!text) {
        return fail(std::move(text.error()));
    }
    const auto lines = lines_of(*text);
    if (lines.size() < 4) {
        return fail("the update signature is invalid: expected 4 lines, found {}", lines.size());
    }
    std::string kept;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each kept line ends with '\n' even if it had "\r\n", so the re-encoded text always uses
        // plain newlines.
        kept += std::string(lines[i]) + "\n";
    }
    // Base64 needs 4 characters per 3 input bytes, rounded up; 100 bytes need 4 × 34 = 136.
    std::string encoded(4 * ((kept.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(kept.data()),
                                       static_cast<int>(kept.size()));
    // Trims the buffer to the length EVP_EncodeBlock reports.
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

Result<void> verify_installer(std::string_view key_text, std::string_view bytes,
                              std::string_view signature_text, std::string_view expected_name) {
    auto key = parse_update_key(key_text);
    if (!key) {
        return fail(std::move(key.error()));
    }
    auto text = decode_base64_text("update signature", signature_text);
    if (!text) {
        return fail(std::move(text.error()));
    }
    auto signature = read_signature(*text);
    if (!signature) {
        return fail("the update signature is invalid: {}", signature.error());
    }
    const auto mismatch = [](std::string_view reason) {
        return fail("the installer's signature does not match: {}", reason);
    };
    // The key id is compared before any cryptography, so a signature from another key gets a clear
    // message.
    if (signature->key_id != key->key_id) {
        return mismatch("it was made with another key (key id differs)");
    }
    std::string digest;
    if (signature->prehashed) {
        auto hashed = blake2b512(bytes);
        if (!hashed) {
            return mismatch(hashed.error());
        }
        digest = std::move(*hashed);
    }
    // For "ED" signatures the signed message is the 64-byte digest, not the package bytes.
    auto file_ok =
        ed25519_verifies(*key, signature->prehashed ? digest : bytes, signature->signature);
    if (!file_ok) {
        return mismatch(file_ok.error());
    }
    if (!*file_ok) {
        return mismatch("the signature does not verify for these bytes");
    }
    // The global signature covers the 64 raw signature bytes followed by the trusted comment text,
    // so it binds the comment to this signature.
    std::string covered(reinterpret_cast<const char*>(signature->signature.data()),
                        signature->signature.size());
    covered += signature->trusted_comment;
    auto global_ok = ed25519_verifies(*key, covered, signature->global_signature);
    if (!global_ok) {
        return mismatch(global_ok.error());
    }
    if (!*global_ok) {
        return mismatch("the global signature does not cover the trusted comment");
    }
    // The name is read only after the global signature has verified, so it comes from an
    // authenticated comment.
    const std::string signed_name = signed_file_name(signature->trusted_comment);
    if (signed_name != expected_name) {
        return fail("the installer was signed as {}, not {}", signed_name, expected_name);
    }
    return ok();
}

}  // namespace zolve::update
