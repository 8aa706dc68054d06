#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::update {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct UpdateKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The key text of the build: the base64 text of a minisign public-key file
// (a comment line, then the key line, whose algorithm bytes are "Ed").
// "the update public key is invalid: {}" for any other form.
Result<UpdateKey> parse_update_key(std::string_view text);

// The file name a trusted comment signs: the text after "file:" of its first
// tab-separated field that begins so, or "(no file name)".
std::string signed_file_name(std::string_view trusted_comment);

// Checks that `signature_text` (the base64 text of a minisign signature file)
// is a signature by the key of `key_text` over `bytes` (algorithm "ED": over
// their BLAKE2b-512 digest; "Ed": over the bytes), that its global signature
// covers the trusted comment, and that the comment's file name is
// `expected_name`. Fails with the message the user is shown.
Result<void> verify_installer(std::string_view key_text, std::string_view bytes,
                              std::string_view signature_text, std::string_view expected_name);

// The signature as the privileged step is handed it: the base64 text of its
// four lines alone. A text that verifies may carry any number of lines after
// them, which would only make the argument list too long.
Result<std::string> signature_lines_only(std::string_view signature_text);

}  // namespace zolve::update
