#pragma once

// The stand-in's log: plain lines on standard error, which the service
// collects as the tunnel program's output. Each line is one write, so lines
// of different threads never interleave.

#include <fmt/format.h>

#include <string_view>

namespace zolve::tunnel_stand_in {

void write_log_line(std::string_view line);

template <typename... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
    write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zolve::tunnel_stand_in
