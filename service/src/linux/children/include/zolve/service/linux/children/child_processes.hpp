#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/linux/common/system_user.hpp"
#include "zolve/service/platform/child_processes.hpp"

namespace zolve::platform_linux {

struct ChildProcessesOptions {
    // Where zolve-core, hev-socks5-tunnel and hev.yml live.
    std::filesystem::path program_folder;
    std::shared_ptr<time::TimeSource> time = time::real_time();
    // How long the engine may take to read its configuration.
    time::Duration config_write_limit = std::chrono::seconds(5);
    // How long an exit waits for the child's last output before it is reported.
    time::Duration output_drain_limit = std::chrono::seconds(1);
    // The user the engine runs as, looked up at each start: the system user
    // zolve-engine. A failed lookup fails the start. The tunnel program runs
    // as the service, for the rights that a TUN and its routes need.
    UserLookup engine_user = engine_user_lookup();
};

// The engine and tunnel processes. Every child still running is killed when
// the returned object is dropped, and with the service if it dies; whatever a
// child started is killed when the child ends.
// Ignores SIGPIPE for the whole process: a child that quits while its
// configuration is written must give an error, not end the service.
Result<std::unique_ptr<platform::ChildProcesses>> make_child_processes(
    ChildProcessesOptions options);

}  // namespace zolve::platform_linux
