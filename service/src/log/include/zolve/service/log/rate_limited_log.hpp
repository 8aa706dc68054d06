#pragma once

// Lines of one kind that an outsider can cause at will (refused connections,
// unreadable requests, a child's output) go through a limit, so that a flood
// of them cannot push every older line out of the log files. The first lines
// of each minute are written; the rest are counted, and the count is written
// as "<label>: N more in the last minute" once that minute is over (with the
// next line of the kind), or at once by flush(), which the owner calls from a
// timer or when the source of the lines ends.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zolve/base/time/time_source.hpp"

namespace zolve::service::log {

// The span over which lines are counted.
inline constexpr auto kRateWindow = std::chrono::minutes(1);

class RateLimitedLog {
  public:
    RateLimitedLog(std::string label, std::size_t lines_per_minute,
                   std::shared_ptr<time::TimeSource> time = time::real_time());

    // Writes the line, or counts it when this minute's lines are used up.
    void write(std::string_view line);
    // Writes the count of the lines held back so far, if any, and starts a
    // new minute.
    void flush();

  private:
    // Start a new minute when the current one is over, or at once; each
    // writes the count of the minute it ends. The caller holds mutex_.
    void roll_locked(time::Instant now);
    void start_window_locked(time::Instant now);

    const std::string label_;
    const std::size_t limit_;
    const std::shared_ptr<time::TimeSource> time_;
    std::mutex mutex_;
    time::Instant window_start_{};
    bool started_ = false;
    std::size_t written_ = 0;
    std::size_t held_back_ = 0;
};

}  // namespace zolve::service::log
