/*
 * Fake leak guard that logs each call, answers enable from a script after the script's delay, and
 * tracks whether rules are in force.
 */
#include "zolve/service/fakes/fake_leak_guard.hpp"

namespace zolve::service::fakes {

FakeLeakGuard::FakeLeakGuard(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log)
    : time_(std::move(time)), log_(std::move(log)) {}

async::Awaitable<Result<void>> FakeLeakGuard::enable(std::vector<platform::LeakGuardRule> rules) {
    log_->add("leak_guard enable");
    auto result = co_await answer_after_delay(enables, *time_);
    std::lock_guard lock(mutex_);
    // The rules are recorded even when enable fails.
    last_rules_ = std::move(rules);
    // As the real guard: a failed enable leaves what was in force.
    in_force_ = in_force_ || result.has_value();
    co_return result;
}

// Disable has no script or delay and always clears the in-force state.
async::Awaitable<void> FakeLeakGuard::disable() {
    log_->add("leak_guard disable");
    std::lock_guard lock(mutex_);
    in_force_ = false;
    co_return;
}

bool FakeLeakGuard::in_force() const {
    std::lock_guard lock(mutex_);
    return in_force_;
}

std::vector<platform::LeakGuardRule> FakeLeakGuard::last_rules() const {
    std::lock_guard lock(mutex_);
    return last_rules_;
}

}  // namespace zolve::service::fakes
