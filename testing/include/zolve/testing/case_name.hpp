#pragma once

// Readable names for parameterised cases whose parameter has no name of its
// own: a failure then reads "Configs/UnreadableConfig.IsRefused/1_retry_1_5"
// instead of a dump of the parameter's bytes.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace zolve::testing {

// The case's index (so names stay unique), then the first letters and digits
// of `text`, every other character as one '_'.
inline std::string case_name(std::size_t index, std::string_view text) {
    constexpr std::size_t kMaxLetters = 40;
    std::string name = std::to_string(index) + "_";
    for (const char c : text.substr(0, kMaxLetters)) {
        const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (letter) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    while (name.back() == '_') {
        name.pop_back();
    }
    return name;
}

}  // namespace zolve::testing
