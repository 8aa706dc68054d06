#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::assets {

// Decompresses one whole brotli stream that must yield exactly `size` bytes.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size);

}  // namespace zolve::assets
