#pragma once

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/composition/assemble_service.hpp"

namespace zolve::service {

// The one place where the service's Linux platform objects are made. The
// instance lock is taken before anything else, and a run that cannot take it
// fails having changed nothing. The child-process spawner comes next: every child starts from it
// and dies with it, so nothing may start before it stands, and failing to make it is the only
// failure. Must be called on the session's runtime (`executor`), where the session's tasks start.
Result<RunningService> build_service(async::Executor executor, ServiceOptions options);

}  // namespace zolve::service
