#pragma once

// A count of pings allowed to run at once. Each running ping holds a socket,
// so the count bounds descriptors: one per client, and one shared by all
// clients, so that many connections of one user cannot use the service's
// descriptors up between them.

#include <cstddef>
#include <mutex>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::service {

class PingSlots {
  public:
    explicit PingSlots(std::size_t limit) : limit_(limit) {}

    // Waits until a slot is free and takes it; a waiter that is cancelled
    // takes none.
    async::Awaitable<void> acquire() {
        auto take = [this] {
            std::lock_guard lock(mutex_);
            if (used_ >= limit_) {
                return false;
            }
            ++used_;
            return true;
        };
        co_await freed_.wait_until(std::move(take));
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            --used_;
        }
        freed_.notify_all();
    }

  private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t used_ = 0;
    async::Notifier freed_;
};

}  // namespace zolve::service
