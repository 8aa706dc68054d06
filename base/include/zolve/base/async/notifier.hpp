#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "zolve/base/async/awaitable.hpp"

namespace zolve::async {

// A wake-all event with an epoch counter, the building block of the channels.
// A waiter reads epoch(), checks its own condition and, if it is not met, awaits
// wait_past(epoch); a notify_all() after the epoch was read ends the wait at once,
// so no wake-up is lost between the check and the wait. Thread-safe.
class Notifier {
  public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // The number of notify_all() calls so far.
    std::uint64_t epoch() const;

    // Raises the epoch and wakes every current waiter (each resumes on its own
    // executor, never inside this call).
    void notify_all();

    // Completes when the epoch differs from `seen`. Cancellable: a cancelled
    // wait throws the cancellation exception and leaves nothing behind.
    Awaitable<void> wait_past(std::uint64_t seen);

    // Completes once `ready()` is true, checking it first and after each notify.
    // `ready` is called on the waiting coroutine's strand; it takes its own locks.
    template <typename Ready>
    Awaitable<void> wait_until(Ready ready) {
        for (;;) {
            const auto seen = epoch();
            if (ready()) {
                co_return;
            }
            co_await wait_past(seen);
        }
    }

    // Waiters currently registered (for tests and diagnostics).
    std::size_t waiter_count() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zolve::async
