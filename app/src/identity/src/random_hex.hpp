#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zolve::identity {

// Bytes as lower-case hexadecimal, two digits each.
std::string lower_hex(std::span<const unsigned char> bytes);

// `count` bytes from the system's secure random generator, as lower-case
// hexadecimal; nothing when the generator fails.
std::optional<std::string> random_hex(std::size_t count);

}  // namespace zolve::identity
