/*
 * Every public call takes mutex_ and then reads time_. write first rolls the minute and then
 * either writes through write_log_line or adds to the count. The first minute starts at the first
 * write, not at construction.
 */
#include "zolve/service/log/rate_limited_log.hpp"

#include <utility>

#include "zolve/service/log/log.hpp"

namespace zolve::service::log {

RateLimitedLog::RateLimitedLog(std::string label, std::size_t lines_per_minute,
                               std::shared_ptr<time::TimeSource> time)
    : label_(std::move(label)), limit_(lines_per_minute), time_(std::move(time)) {}

void RateLimitedLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Rolling before the check means the first line after a minute has passed writes the old count
    // and then counts toward the new minute.
    roll_locked(time_->now());
    // With a limit of 0, every line is held back.
    if (written_ < limit_) {
        ++written_;
        write_log_line(line);
    } else {
        ++held_back_;
    }
}

void RateLimitedLog::flush() {
    std::lock_guard lock(mutex_);
    // With nothing held back, flush changes nothing, and the current minute keeps running.
    if (held_back_ > 0) {
        start_window_locked(time_->now());
    }
}

void RateLimitedLog::roll_locked(time::Instant now) {
    // started_ is false until the first write, so that write always opens a window.
    if (!started_ || now - window_start_ >= kRateWindow) {
        start_window_locked(now);
    }
}

void RateLimitedLog::start_window_locked(time::Instant now) {
    if (held_back_ > 0) {
        // Written under the lock, so the count always follows its lines.
        log_fmt("{}: {} more in the last minute", label_, held_back_);
    }
    started_ = true;
    window_start_ = now;
    written_ = 0;
    held_back_ = 0;
}

}  // namespace zolve::service::log
