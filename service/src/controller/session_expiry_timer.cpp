// The session expiry: its record, its timer and the stop when it passes.

#include "zolve/service/controller/controller.hpp"
#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::controller {

void Controller::set_session_expiry(std::int64_t expires_at_ms) {
    std::optional<SessionExpiry> replaced;
    {
        std::lock_guard lock(mutex_);
        if (state_.reconnect) {
            state_.reconnect->had_expiry = true;
            state_.reconnect->expiry_cleared = false;
        }
        const std::uint64_t generation = ++state_.expiry_generation;
        replaced = std::move(state_.expiry);
        state_.expiry = SessionExpiry{
            async::spawn(executor_, run_expiry_timer(weak_from_this(), expires_at_ms, generation)),
            expires_at_ms, generation};
    }
    // Dropping the old record aborts its timer, outside the lock.
}

void Controller::clear_session_expiry() {
    std::lock_guard lock(mutex_);
    if (state_.reconnect && state_.reconnect->had_expiry) {
        // Kept until the reconnect ends; its phase change applies it then.
        state_.reconnect->expiry_cleared = true;
        return;
    }
    remove_session_expiry_locked();
}

void Controller::remove_session_expiry_locked() {
    // Aborting the timer only asks it to end at its next await (its frame
    // lives on), so this is safe under the lock; the timer itself lets go of
    // its handle before it stops a connection.
    state_.expiry.reset();
}

async::Awaitable<void> Controller::run_expiry_timer(std::weak_ptr<Controller> weak,
                                                    std::int64_t expires_at_ms,
                                                    std::uint64_t generation) {
    for (;;) {
        std::shared_ptr<time::TimeSource> time;
        time::Duration pause{};
        {
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            const std::uint64_t left =
                platform::ms_until_expiry(self->platform_.clock->now_ms(), expires_at_ms);
            if (left == 0) {
                break;
            }
            // Re-read the wall clock at least this often: it may be set meanwhile.
            const auto recheck = self->timings_.expiry_recheck;
            const auto recheck_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(recheck).count());
            pause =
                left >= recheck_ms
                    ? recheck
                    : time::Duration(std::chrono::milliseconds(static_cast<std::int64_t>(left)));
            time = self->time_;
        }
        co_await time->sleep_for(pause);
    }
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::lock_guard lock(self->mutex_);
    if (self->state_.expiry && self->state_.expiry->generation == generation) {
        // This task is about to end; let go of its own handle first, so that
        // the stop (which may drop the expiry record) never aborts the task
        // that is running it.
        self->state_.expiry->timer.detach();
        self->stop_connection_locked();
    }
}

}  // namespace zolve::controller
