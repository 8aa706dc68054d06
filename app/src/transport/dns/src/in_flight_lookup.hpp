#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/notifier.hpp"
#include "zolve/base/result.hpp"

namespace zolve::dns::detail {

using LookupResult = Result<std::vector<std::string>>;

// The one result of a lookup in flight, awaited by any number of waiters.
// Each waiter gets its own copy; a waiter that stops waiting (cancelled or
// timed out) leaves the lookup and the other waiters alone.
class InFlightLookup {
  public:
    // Sets the result once and wakes every waiter; later calls are ignored.
    void publish(LookupResult result) {
        {
            std::lock_guard lock(mutex_);
            if (result_) {
                return;
            }
            result_.emplace(std::move(result));
        }
        notifier_.notify_all();
    }

    async::Awaitable<LookupResult> wait() {
        for (;;) {
            const auto seen = notifier_.epoch();
            {
                std::lock_guard lock(mutex_);
                if (result_) {
                    co_return *result_;
                }
            }
            co_await notifier_.wait_past(seen);
        }
    }

  private:
    std::mutex mutex_;
    std::optional<LookupResult> result_;
    async::Notifier notifier_;
};

}  // namespace zolve::dns::detail
