/*
 * Declares the leak-guard fake: `enable` answers from the `enables` script, which defaults to
 * success, and the fake exposes whether a guard is in force and the rules of the last enable call.
 */
#pragma once

#include <memory>
#include <vector>

#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/script.hpp"
#include "zolve/service/platform/leak_guard.hpp"

namespace zolve::service::fakes {

class FakeLeakGuard final : public platform::LeakGuard {
  public:
    FakeLeakGuard(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log);

    async::Awaitable<Result<void>> enable(std::vector<platform::LeakGuardRule> rules) override;
    async::Awaitable<void> disable() override;

    // Push `fail("...")` here to make the next enable fail.
    Script<Result<void>> enables{ok()};

    bool in_force() const;
    // The rules of the last enable call.
    std::vector<platform::LeakGuardRule> last_rules() const;

  private:
    std::shared_ptr<time::TimeSource> time_;
    std::shared_ptr<CallLog> log_;
    // The mutex is mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    bool in_force_ = false;
    std::vector<platform::LeakGuardRule> last_rules_;
};

}  // namespace zolve::service::fakes
