/*
 * Turns CLOCK_REALTIME readings into whole Unix milliseconds, dropping any part below a
 * millisecond, for the service's wall clock.
 */
#include "zolve/service/linux/probes/system_clock.hpp"

namespace zolve::platform_linux {

std::uint64_t unix_ms_from_timespec(const timespec& time) {
    if (time.tv_sec < 0) {
        return 0;
    }
    // Nanoseconds are truncated, not rounded: 1 s and 234'567'800 ns give 1234.
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

std::uint64_t SystemClock::now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return unix_ms_from_timespec(now);
}

}  // namespace zolve::platform_linux
