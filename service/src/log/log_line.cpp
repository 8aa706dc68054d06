/*
 * Builds the text of each log line. The timestamp comes from the std::chrono calendar types, the
 * message has its line breaks escaped, and the two are joined by a blank and ended by a line feed.
 * system_now_ms supplies the wall clock in milliseconds.
 */
#include "zolve/service/log/log_line.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zolve::service::log {

std::string format_timestamp(std::uint64_t unix_ms) {
    using namespace std::chrono;
    const auto ms = milliseconds(static_cast<milliseconds::rep>(unix_ms));
    // Flooring to whole days gives midnight of the UTC day. For 1741064767089 that is 2025-03-04,
    // leaving 18367089 ms, which is 05:06:07.089.
    const sys_days day = floor<days>(sys_time<milliseconds>(ms));
    const year_month_day date(day);
    const hh_mm_ss time_of_day(ms - day.time_since_epoch());
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time_of_day.hours().count(), time_of_day.minutes().count(),
                       time_of_day.seconds().count(), time_of_day.subseconds().count());
}

// Works byte by byte on UTF-8. NEL (C2 85) and LS/PS (E2 80 A8/A9) are each replaced as a whole
// sequence. Any other byte is copied, including a sequence cut short at the end, and the bounds
// checks keep the look-ahead inside the message.
std::string escape_line_breaks(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\xC2' && i + 1 < message.size() && message[i + 1] == '\x85') {
            out += "\\u0085";
            // Skips the second byte of the pair; the loop's own increment moves past the first.
            ++i;
        } else if (c == '\xE2' && i + 2 < message.size() && message[i + 1] == '\x80' &&
                   (message[i + 2] == '\xA8' || message[i + 2] == '\xA9')) {
            out += message[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string make_line(std::uint64_t unix_ms, std::string_view message) {
    return fmt::format("{} {}\n", format_timestamp(unix_ms), escape_line_breaks(message));
}

std::uint64_t system_now_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zolve::service::log
