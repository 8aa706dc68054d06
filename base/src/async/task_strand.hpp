#pragma once

#include "zolve/base/async/awaitable.hpp"

namespace zolve::async::detail {

// A new strand for a task over the context behind `executor`. An executor that is
// itself a task's strand is unwrapped first, so that a child task runs beside
// its parent instead of being serialised with it.
Executor make_task_strand(const Executor& executor);

}  // namespace zolve::async::detail
