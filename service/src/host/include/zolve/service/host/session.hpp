#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/composition/running_service.hpp"
#include "zolve/service/host/stop_signal.hpp"

namespace zolve::service::host {

// The states a session reports to the service manager.
enum class ServiceState { StartPending, Running, StopPending, Stopped };

std::string_view name_of(ServiceState state);

// Reports a state; `failure` is set only with Stopped after a failed session.
using StatusReport = std::function<void(ServiceState state, std::string_view failure)>;

// Makes the session's objects on the session's runtime (build_service, or
// the same wiring over other platform objects in tests).
using ServiceBuilder = std::function<Result<RunningService>(async::Executor)>;

// Waits for Ctrl+C (SIGINT or SIGTERM); an error when the wait cannot be set up.
using CtrlCWait = std::function<async::Awaitable<Result<void>>()>;

// One session: builds the objects, reports running, serves until a stop or
// the end of the listener (a user's session ending stops the tunnel and
// forgets the configuration and the expiry; the service serves on),
// then reports stop pending, stops the tunnel, cancels the listener and
// waits for it, and releases the objects. An empty `report` sends nothing.
async::Awaitable<Result<void>> run_session(ServiceBuilder build, StatusReport report,
                                           async::QueueReceiver<StopSignal> stops);

// The console's session: Ctrl+C ends it the same way; nothing is reported.
async::Awaitable<Result<void>> run_console(ServiceBuilder build, CtrlCWait wait_ctrl_c);

// The console's Ctrl+C task: logs "Ctrl+C received" and sends StopService;
// when the wait cannot be set up, logs why and sends StopService at once.
async::Awaitable<void> wait_ctrl_c(CtrlCWait wait, async::QueueSender<StopSignal> stops);

}  // namespace zolve::service::host
