#pragma once

// The text of one log line: a UTC timestamp in milliseconds, one blank, the
// message and a line feed.

#include <cstdint>
#include <string>
#include <string_view>

namespace zolve::service::log {

// "YYYY-MM-DDThh:mm:ss.mmmZ" for milliseconds since 1970-01-01 UTC.
std::string format_timestamp(std::uint64_t unix_ms);

// The message with every line break written as an escape ("\n", "\r",
// "\u0085", "\u2028", "\u2029"), so that text from outside (a child's output,
// a configuration key) can never start a line of its own in the file.
std::string escape_line_breaks(std::string_view message);

// "{timestamp} {escaped message}\n".
std::string make_line(std::uint64_t unix_ms, std::string_view message);

// The wall clock in milliseconds since 1970-01-01 UTC; 0 before 1970.
std::uint64_t system_now_ms();

}  // namespace zolve::service::log
