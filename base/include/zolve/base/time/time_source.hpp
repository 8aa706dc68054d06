#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "zolve/base/async/awaitable.hpp"

namespace zolve::time {

// Monotonic time and spans of it. Instants of a virtual source share the type
// but not the epoch of the real steady clock: compare only instants of one source.
using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

// Where a component gets time from: a monotonic clock, the wall clock and
// timers. Injected, so that tests run long policies on virtual time
// (VirtualTime). Implementations are thread-safe; the source must outlive every
// sleep started on it.
class TimeSource {
  public:
    virtual ~TimeSource() = default;

    virtual Instant now() const = 0;

    // Wall-clock time: milliseconds since 1970-01-01 UTC.
    virtual std::uint64_t wall_ms() const = 0;

    // Completes at `deadline` (at once when it has passed). Cancellable: a
    // cancelled sleep throws the cancellation exception.
    virtual async::Awaitable<void> sleep_until(Instant deadline) = 0;

    async::Awaitable<void> sleep_for(Duration span) { return sleep_until(now() + span); }
};

// The real source: the steady clock, the system clock and Asio timers on the
// calling coroutine's executor. One shared object for the whole program.
std::shared_ptr<TimeSource> real_time();

}  // namespace zolve::time
