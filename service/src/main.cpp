// zolve-service: installs itself as the systemd unit zolve-vpn, removes it,
// runs under systemd, or runs the same service in the foreground.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/composition/build_service.hpp"
#include "zolve/service/host/entry.hpp"
#include "zolve/service/host/install.hpp"
#include "zolve/service/host/pid_file.hpp"
#include "zolve/service/host/uninstall.hpp"
#include "zolve/service/linux/host/control_watch.hpp"
#include "zolve/service/linux/host/service_status.hpp"
#include "zolve/service/linux/host/systemd_manager.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/request_server/line_budget.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zolve;
using service::host::ServiceBuilder;

// /proc/self/exe is the kernel's link to the running binary.
zolve::Result<fs::path> running_program() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return zolve::fail("readlink /proc/self/exe failed: {}", error.message());
    }
    return path;
}

zolve::Result<std::unique_ptr<async::Runtime>> start_runtime() {
    auto runtime = async::Runtime::start();
    if (!runtime) {
        return zolve::fail("cannot start the async runtime: {}", runtime.error());
    }
    return std::move(*runtime);
}

// build_service for the program folder; the pid file goes up once the socket
// listens and comes down when `pid_file` is released.
ServiceBuilder builder(fs::path folder, std::shared_ptr<service::host::PidFile> pid_file) {
    // Both values are captured by copy, so the builder owns its folder and shares the pid file
    // with the caller.
    return [folder = std::move(folder), pid_file = std::move(pid_file)](async::Executor executor) {
        service::ServiceOptions options;
        options.program_folder = folder;
        options.on_listening = [pid_file] {
            // A pid file that cannot be written only produces a warning; the service keeps
            // running.
            if (auto written = pid_file->write(::getpid()); !written) {
                service::log::log_warning("cannot write the pid file: {}", written.error());
            }
        };
        return service::build_service(std::move(executor), std::move(options));
    };
}

// The log can be set up only once the folder is known. Because set-up succeeds once per process, a
// later call with another echo setting changes nothing.
zolve::Result<fs::path> folder_with_log(bool echo) {
    auto folder = service::host::program_folder_of(running_program());
    if (!folder) {
        return folder;
    }
    service::log::setup_service_log({*folder, echo});
    return folder;
}

// Installing needs no async runtime; progress goes to stdout.
zolve::Result<void> install() {
    auto program = running_program();
    if (!program) {
        return zolve::fail("cannot locate the service: {}", program.error());
    }
    auto manager = platform_linux::make_systemd_manager();
    return service::host::install_service(*manager, {*program}, std::cout);
}

zolve::Result<void> uninstall() {
    // A small runtime is enough to block on the uninstall; it is shut down before the result is
    // returned.
    auto runtime = async::Runtime::start({1, 1});
    if (!runtime) {
        return zolve::fail("cannot start the async runtime: {}", runtime.error());
    }
    auto manager = platform_linux::make_systemd_manager();
    auto time = time::real_time();
    auto result =
        (*runtime)->block_on(service::host::uninstall_service(*manager, *time, std::cout));
    (*runtime)->shutdown();
    return result;
}

zolve::Result<void> console() {
    // Console mode passes echo=true, so log lines also appear on stderr.
    auto folder = folder_with_log(true);
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    auto runtime = start_runtime();
    if (!runtime) {
        return std::unexpected(std::move(runtime.error()));
    }
    auto pid_file = std::make_shared<service::host::PidFile>();
    auto result = (*runtime)->block_on(service::host::run_console(
        builder(*folder, pid_file), platform_linux::wait_for_termination));
    (*runtime)->shutdown();
    return result;
}

zolve::Result<void> run() {
    // The notify socket is checked before anything else, so a run outside systemd fails before any
    // log file or runtime exists.
    if (auto present = platform_linux::notify_socket_present(); !present) {
        return zolve::fail("cannot reach the service control manager: {}", present.error());
    }
    const auto report = platform_linux::systemd_status_report();
    auto folder = folder_with_log(false);
    if (!folder) {
        // When the folder lookup fails, the log has not been set up, so this log_fmt reaches only
        // a capture; the status report to systemd is what carries the error.
        report(service::host::ServiceState::Stopped, folder.error());
        service::log::log_fmt("service failed: {}", folder.error());
        return std::unexpected(std::move(folder.error()));
    }
    auto runtime = start_runtime();
    if (!runtime) {
        report(service::host::ServiceState::Stopped, runtime.error());
        service::log::log_fmt("service failed: {}", runtime.error());
        return std::unexpected(std::move(runtime.error()));
    }
    auto pid_file = std::make_shared<service::host::PidFile>();
    service::host::ServiceHooks hooks{*folder, report, platform_linux::watch_service_controls,
                                      builder(*folder, pid_file)};
    return service::host::run_service(**runtime, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) {
    service::hand_large_buffers_back();
    std::vector<std::string_view> arguments(argv, argv + argc);
    // Each mode is a plain function here; service_entry gets all the arguments, including argv[0],
    // and stderr for its output.
    const service::host::ModeActions modes{install, uninstall, run, console};
    return service::host::service_entry(arguments, modes, std::cerr);
}
