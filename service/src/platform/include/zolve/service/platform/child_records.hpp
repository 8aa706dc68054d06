#pragma once

#include <cstdint>
#include <optional>

namespace zolve::platform {

// Names one started child process; handed out 1, 2, 3 … and never reused.
using ChildId = std::uint64_t;

struct ChildExit {
    ChildId id = 0;
    // The exit code read as signed; absent when the child was stopped by us or
    // its exit could not be read.
    std::optional<std::int32_t> code;

    friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

}  // namespace zolve::platform
