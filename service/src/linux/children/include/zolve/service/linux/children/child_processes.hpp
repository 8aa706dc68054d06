#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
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
};

// The engine and tunnel processes. Every child still running is killed when
// the returned object is dropped, and with the service if it dies.
// Ignores SIGPIPE for the whole process: a child that quits while its
// configuration is written must give an error, not end the service.
Result<std::unique_ptr<platform::ChildProcesses>> make_child_processes(
    ChildProcessesOptions options);

}  // namespace zolve::platform_linux
