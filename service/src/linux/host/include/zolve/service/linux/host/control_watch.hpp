#pragma once

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/host/entry.hpp"
#include "zolve/service/host/stop_signal.hpp"

namespace zolve::platform_linux {

// Waits on the current runtime for SIGINT or SIGTERM.
async::Awaitable<Result<void>> wait_for_termination();

// Sends UserSessionEnded for every user session that logind removes, read
// from the system bus on a thread of its own until the result is released.
Result<service::host::ControlWatch> watch_user_sessions(
    async::QueueSender<service::host::StopSignal> stops);

// The run mode's controls: SIGTERM (and SIGINT) send StopService; a user's
// session ending sends UserSessionEnded. Without a reachable logind only the
// signals count (logged once).
Result<service::host::ControlWatch> watch_service_controls(
    async::Executor executor, async::QueueSender<service::host::StopSignal> stops);

}  // namespace zolve::platform_linux
