#pragma once

// A file's bytes as text, for tests that compare a file with what they
// expect (empty when it cannot be read).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zolve::testing {

inline std::string text_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace zolve::testing
