#pragma once

#include <cstdint>

namespace zolve::dns {

// How the resolver's answer cache treats an expired entry; the numbers are
// the `cacheMode` values the front end sends.
enum class CachingMode : std::uint8_t {
    FollowDnsTtl = 0,          // expired entries are looked up again
    Bypass = 1,                // no cache, no sharing: every lookup queries
    StaleWhileRevalidate = 2,  // serve expired records, refresh behind them
    StaleIfError = 3,          // look up again, fall back to expired records
};

// Any value outside the known ones acts as FollowDnsTtl.
constexpr CachingMode caching_mode_from(std::uint8_t value) {
    return value <= 3 ? static_cast<CachingMode>(value) : CachingMode::FollowDnsTtl;
}

}  // namespace zolve::dns
