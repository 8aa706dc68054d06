#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::update {

// Standard base64 (RFC 4648, section 4) decoded strictly: only the alphabet,
// a length that is a multiple of four, "=" only as the last one or two
// characters, and unused bits of the last group zero, so that one text has
// one meaning. The reason names what is wrong.
Result<std::string> decode_base64(std::string_view text);

// The texts of the update key and of signatures: the trimmed text decoded as
// above, and the bytes UTF-8. "the {label} is not valid base64: {reason}" or
// "the {label} is not text".
Result<std::string> decode_base64_text(std::string_view label, std::string_view text);

// Whether `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

}  // namespace zolve::update
