#pragma once

#include <time.h>

#include <cstdint>

#include "zolve/service/platform/clock.hpp"

namespace zolve::platform_linux {

// Milliseconds since 1970-01-01 00:00 UTC of a CLOCK_REALTIME reading; 0 for
// an earlier time.
std::uint64_t unix_ms_from_timespec(const timespec& time);

// The wall clock (CLOCK_REALTIME).
class SystemClock final : public platform::Clock {
  public:
    std::uint64_t now_ms() override;
};

}  // namespace zolve::platform_linux
