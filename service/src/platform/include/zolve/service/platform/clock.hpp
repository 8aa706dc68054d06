#pragma once

#include <cstdint>

namespace zolve::platform {

// The wall clock.
class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00 UTC; 0 for an earlier time.
    virtual std::uint64_t now_ms() = 0;
};

}  // namespace zolve::platform
