#pragma once

#include <string>
#include <string_view>

namespace zolve::assets::testing {

// "'sha256-<standard base64 of the digest>'", the form of the script hashes.
std::string sha256_source(std::string_view bytes);

}  // namespace zolve::assets::testing
