#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/host/mode.hpp"
#include "zolve/service/host/session.hpp"
#include "zolve/service/host/stop_signal.hpp"

namespace zolve::service::host {

// What each mode does; each returns success or its failure text.
struct ModeActions {
    std::function<Result<void>()> install;
    std::function<Result<void>()> uninstall;
    std::function<Result<void>()> run;
    std::function<Result<void>()> console;
};

// Dispatches on the mode: 2 after the usage line for a missing or unknown
// mode, 1 after "zolve-service: " and the text (also logged as "error: ")
// for a mode that fails, 0 otherwise.
int service_entry(std::span<const std::string_view> arguments, const ModeActions& modes,
                  std::ostream& err);

// The folder that holds the program file, or why there is none.
Result<std::filesystem::path> program_folder_of(const Result<std::filesystem::path>& program);

// Keeps the sources of stop signals (termination signals, the end of users'
// sessions) alive while the session runs.
using ControlWatch = std::shared_ptr<void>;

// What the run mode needs from the service manager and the system.
struct ServiceHooks {
    std::filesystem::path program_folder;
    StatusReport report;
    // Starts sending StopSignals on the session's runtime.
    std::function<Result<ControlWatch>(async::Executor, async::QueueSender<StopSignal>)>
        watch_controls;
    ServiceBuilder build;
};

// The run mode on its runtime: start pending, the session, and the log line
// of the service's start.
async::Awaitable<Result<void>> service_main(ServiceHooks hooks);

// The run mode: service_main on `runtime`, the runtime shut down, and only
// then stopped (with the failure when it failed) and the log line of the
// service's end. Blocks; not to be called from a worker of `runtime`.
Result<void> run_service(async::Runtime& runtime, ServiceHooks hooks);

}  // namespace zolve::service::host
