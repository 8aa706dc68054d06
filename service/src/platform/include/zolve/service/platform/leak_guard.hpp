#pragma once

#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/platform/leak_guard_rule.hpp"

namespace zolve::platform {

// Filters against DNS and IPv6 leaks. enable and disable are serialised by
// the implementation.
class LeakGuard {
  public:
    virtual ~LeakGuard() = default;

    // Replaces any guard in force; on error the guard in force (or none)
    // stays as it was.
    virtual async::Awaitable<Result<void>> enable(std::vector<LeakGuardRule> rules) = 0;
    // Never fails.
    virtual async::Awaitable<void> disable() = 0;
};

}  // namespace zolve::platform
