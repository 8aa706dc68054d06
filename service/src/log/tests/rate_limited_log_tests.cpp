/*
 * Drives a RateLimitedLog with VirtualTime and reads its output through LogCapture, with a limit
 * of two lines a minute.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zolve/base/time/virtual_time.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/log/rate_limited_log.hpp"

namespace zolve::service::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(RateLimitedLog, WritesTheFirstLinesOfEachMinuteAndThenHowManyWereHeldBack) {
    LogCapture capture;
    auto time = std::make_shared<time::VirtualTime>();
    RateLimitedLog log("rejected pipe clients", 2, time);
    for (int i = 0; i < 5; ++i) {
        log.write("rejected " + std::to_string(i));
    }
    EXPECT_THAT(capture.lines(), ElementsAre("rejected 0", "rejected 1"));

    time->advance(60s);  // the next line of the kind ends the minute
    // 60 s equals the window, and the check is >=, so this line first writes the count of 3 and is
    // then written itself.
    log.write("rejected 5");
    log.write("rejected 6");
    // The third line of the new minute is held back and appears only through flush, as a count of
    // 1.
    log.write("rejected 7");
    log.flush();
    log.flush();  // a count is written once
    EXPECT_THAT(capture.lines(),
                ElementsAre("rejected 0", "rejected 1",
                            "rejected pipe clients: 3 more in the last minute", "rejected 5",
                            "rejected 6", "rejected pipe clients: 1 more in the last minute"));
}

}  // namespace
}  // namespace zolve::service::log
