/*
 * Checks timestamps at the epoch, on an ordinary date, at the last millisecond of a leap day and
 * of year 9999. Also checks that only the five line breaks are escaped and that a line has the
 * form timestamp, blank, message, line feed.
 */
#include <gtest/gtest.h>

#include "zolve/service/log/log_line.hpp"

namespace zolve::service::log {
namespace {

TEST(LogTimestamp, FormatsUtcMilliseconds) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'741'064'767'089, "2025-03-04T05:06:07.089Z"},
        {1'709'251'199'999, "2024-02-29T23:59:59.999Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_timestamp(c.ms), c.text) << c.ms;
    }
}

TEST(LogLine, EscapesEveryLineBreakSoNoLineCanBeForged) {
    struct Case {
        std::string_view message;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"a\r\n2025-01-01T00:00:00.000Z forged", "a\\r\\n2025-01-01T00:00:00.000Z forged"},
        {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "nel\\u0085 ls\\u2028 ps\\u2029"},
        {"other UTF-8 \xE2\x80\xA6 \xC2\xA0 stays", "other UTF-8 \xE2\x80\xA6 \xC2\xA0 stays"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_line_breaks(c.message), c.escaped) << c.message;
    }
}

TEST(LogLine, IsTimestampBlankMessageLineFeed) {
    EXPECT_EQ(make_line(1'741'064'767'089, "tunnel dropped: x\ny"),
              "2025-03-04T05:06:07.089Z tunnel dropped: x\\ny\n");
}

}  // namespace
}  // namespace zolve::service::log
