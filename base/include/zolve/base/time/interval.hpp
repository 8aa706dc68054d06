#pragma once

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"

namespace zolve::time {

// Periodic ticks on a time source. A late tick is taken once and the next one
// falls a full period after it (missed ticks are delayed, not caught up).
// tick() is safe in races: a cancelled tick uses up nothing.
class Interval {
  public:
    // First tick at `first`, then every `period`.
    Interval(TimeSource& time, Duration period, Instant first);
    // First tick one period from now.
    Interval(TimeSource& time, Duration period);

    // Waits for the next tick; gives the instant it was due.
    async::Awaitable<Instant> tick();

    // The next tick falls one period from now.
    void reset();

    Instant next_tick() const { return next_; }

  private:
    TimeSource* time_;
    Duration period_;
    Instant next_;
};

}  // namespace zolve::time
