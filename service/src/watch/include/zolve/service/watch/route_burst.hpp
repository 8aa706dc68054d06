#pragma once

#include <chrono>
#include <optional>

#include "zolve/base/time/time_source.hpp"

namespace zolve::watch {

using namespace std::chrono_literals;

// A burst of route notices ends this long after its last notice...
inline constexpr time::Duration kRouteQuiet = 1s;
// ...and at the latest this long after its first, even while notices go on.
inline constexpr time::Duration kRouteBurstLimit = 3s;

// The debounce of route notices: one RouteChanged per burst, due at
// min(last + quiet, first + limit).
class RouteBurst {
  public:
    explicit RouteBurst(time::Duration quiet = kRouteQuiet, time::Duration limit = kRouteBurstLimit)
        : quiet_(quiet), limit_(limit) {}

    // A notice at `now`: opens a burst when none is open.
    void note(time::Instant now) {
        if (!first_) {
            first_ = now;
        }
        last_ = now;
    }

    // When the open burst is due; nothing while none is open.
    std::optional<time::Instant> deadline() const {
        if (!first_) {
            return std::nullopt;
        }
        return std::min(*last_ + quiet_, *first_ + limit_);
    }

    void close() {
        first_.reset();
        last_.reset();
    }

  private:
    time::Duration quiet_;
    time::Duration limit_;
    std::optional<time::Instant> first_;
    std::optional<time::Instant> last_;
};

}  // namespace zolve::watch
