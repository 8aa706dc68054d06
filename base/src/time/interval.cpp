#include "zolve/base/time/interval.hpp"

#include <chrono>

namespace zolve::time {

namespace {

// A tick taken more than this after its due time counts as late.
constexpr Duration kLateAfter = std::chrono::milliseconds(5);

}  // namespace

Interval::Interval(TimeSource& time, Duration period, Instant first)
    : time_(&time), period_(period), next_(first) {}

Interval::Interval(TimeSource& time, Duration period)
    : Interval(time, period, time.now() + period) {}

async::Awaitable<Instant> Interval::tick() {
    const Instant due = next_;
    co_await time_->sleep_until(due);
    ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
    const Instant now = time_->now();
    next_ = now - due > kLateAfter ? now + period_ : due + period_;
    co_return due;
}

void Interval::reset() {
    next_ = time_->now() + period_;
}

}  // namespace zolve::time
