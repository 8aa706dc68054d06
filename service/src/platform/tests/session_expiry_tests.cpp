#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::platform {
namespace {

constexpr auto kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(SessionExpiry, ComparesUnsignedNowWithSignedExpiryWithoutWrapping) {
    struct Case {
        std::uint64_t now;
        std::int64_t expires;
        std::uint64_t remaining;
    };
    const Case cases[] = {
        {1000, 1000, 0},        // at the expiry: passed
        {1000, 1001, 1},        // one millisecond before
        {1001, 1000, 0},        // after
        {1000, -1, 0},          // negative: long passed, never a huge unsigned value
        {0, -1, 0},             // even at the earliest clock
        {0, 0, 0},              //
        {0, kMinI64, 0},        //
        {kMaxU64, kMaxI64, 0},  // a clock beyond every signed expiry
        {0, kMaxI64, static_cast<std::uint64_t>(kMaxI64)},
        {1'735'689'600'000, 1'735'689'605'000, 5000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms_until_expiry(c.now, c.expires), c.remaining) << c.now << " " << c.expires;
        EXPECT_EQ(expiry_passed(c.now, c.expires), c.remaining == 0) << c.now << " " << c.expires;
    }
}

}  // namespace
}  // namespace zolve::platform
