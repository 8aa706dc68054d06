#pragma once

// The wall clock is unsigned (0 before 1970) while a session expiry is a
// signed number from the desktop program. These are the only comparisons of
// the two: no cast can wrap, and an expiry at or before 1970 has passed.

#include <cstdint>

namespace zolve::platform {

// Milliseconds from `now_ms` until `expires_at_ms`; 0 once it has passed.
constexpr std::uint64_t ms_until_expiry(std::uint64_t now_ms, std::int64_t expires_at_ms) {
    if (expires_at_ms <= 0) {
        return 0;
    }
    const auto expires = static_cast<std::uint64_t>(expires_at_ms);
    return expires > now_ms ? expires - now_ms : 0;
}

// Whether now is at or after the expiry.
constexpr bool expiry_passed(std::uint64_t now_ms, std::int64_t expires_at_ms) {
    return ms_until_expiry(now_ms, expires_at_ms) == 0;
}

}  // namespace zolve::platform
