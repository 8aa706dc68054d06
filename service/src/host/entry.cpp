/*
 * Provides the program's entry point and its run mode under the service manager. service_entry
 * picks a mode action from the command line and turns its result into an exit code, and
 * program_folder_of derives the program's folder. run_service wraps the status report so it can
 * tell whether start pending was ever sent. It then runs service_main to completion on the
 * runtime, shuts the runtime down, and only after that reports stopped. service_main registers the
 * stop-signal sources, hands their queue to run_session, and drops the registration when the
 * session ends.
 */
#include "zolve/service/host/entry.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "zolve/service/log/log.hpp"

namespace zolve::service::host {

int service_entry(std::span<const std::string_view> arguments, const ModeActions& modes,
                  std::ostream& err) {
    const auto mode = parse_mode(arguments);
    if (!mode) {
        err << kUsage << '\n';
        return 2;
    }
    // Any mode other than the first three falls through to console.
    const auto& action = *mode == Mode::install     ? modes.install
                         : *mode == Mode::uninstall ? modes.uninstall
                         : *mode == Mode::run       ? modes.run
                                                    : modes.console;
    const auto result = action();
    if (!result) {
        log::log_fmt("error: {}", result.error());
        err << "zolve-service: " << result.error() << '\n';
        return 1;
    }
    return 0;
}

Result<std::filesystem::path> program_folder_of(const Result<std::filesystem::path>& program) {
    if (!program) {
        return fail("cannot locate the service: {}", program.error());
    }
    auto folder = program->parent_path();
    // The folder is empty for a bare file name such as "zolve-service", and equals the program for
    // "/", whose parent is itself.
    if (folder.empty() || folder == *program) {
        return fail("{} has no parent directory", program->native());
    }
    return folder;
}

async::Awaitable<Result<void>> service_main(ServiceHooks hooks) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    auto [sender, receiver] = async::unbounded_queue<StopSignal>();
    auto controls = hooks.watch_controls(executor, std::move(sender));
    if (!controls) {
        log::log_fmt("service failed: cannot register the control handler: {}", controls.error());
        co_return fail("cannot register the control handler: {}", controls.error());
    }
    hooks.report(ServiceState::StartPending, {});
    log::log_fmt("service starting in {}", hooks.program_folder.native());
    auto result = co_await run_session(std::move(hooks.build), hooks.report, std::move(receiver));
    // The stop sources stay alive for the whole session and are released only after it has ended.
    controls->reset();
    co_return result;
}

Result<void> run_service(async::Runtime& runtime, ServiceHooks hooks) {
    const StatusReport report = hooks.report;
    // Without a control handler nothing was reported, and nothing is now.
    const auto started = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared with the wrapper that is copied into the hooks, and it records whether
    // start pending was ever reported.
    hooks.report = [report, started](ServiceState state, std::string_view failure) {
        if (state == ServiceState::StartPending) {
            *started = true;
        }
        report(state, failure);
    };
    auto result = runtime.block_on(service_main(std::move(hooks)));
    // The manager may start the next run once it reads stopped: by then no
    // task of this one may still hold the socket, a child or the guard.
    runtime.shutdown();
    if (!*started) {
        return result;
    }
    report(ServiceState::Stopped, result ? std::string_view() : result.error());
    if (result) {
        log::log_str("service stopped");
    } else {
        log::log_fmt("service failed: {}", result.error());
    }
    return result;
}

}  // namespace zolve::service::host
