/*
 * Checks the millisecond conversion at zero, with truncated nanoseconds, at a large second count
 * and just below zero, and that the live clock reads past a fixed point.
 */
#include <gtest/gtest.h>

#include "zolve/service/linux/probes/system_clock.hpp"

namespace zolve::platform_linux {
namespace {

TEST(SystemClock, CountsWholeMillisecondsSince1970AndZeroBefore) {
    EXPECT_EQ(unix_ms_from_timespec({0, 0}), 0u);
    EXPECT_EQ(unix_ms_from_timespec({1, 234'567'800}), 1234u);
    EXPECT_EQ(unix_ms_from_timespec({1'735'689'600, 999'999'999}), 1'735'689'600'999u);
    // This is just before zero, since the nanoseconds never lift a negative second count above it,
    // so it gives 0.
    EXPECT_EQ(unix_ms_from_timespec({-1, 999'999'999}), 0u);
    // Some time after this test was written.
    EXPECT_GT(SystemClock().now_ms(), 1'735'689'600'000u);
}

}  // namespace
}  // namespace zolve::platform_linux
