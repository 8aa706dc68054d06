#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zolve {

// Every fallible operation across a module boundary returns a Result: the
// value, or an English text saying what failed and why.
template <typename T>
using Result = std::expected<T, std::string>;

// The error side of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

template <typename... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<std::string>(fmt::format(format, std::forward<Args>(args)...));
}

// The success value of Result<void>.
inline Result<void> ok() {
    return {};
}

}  // namespace zolve
