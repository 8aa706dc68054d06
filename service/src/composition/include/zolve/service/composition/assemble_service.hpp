#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/paths.hpp"
#include "zolve/service/composition/instance_lock.hpp"
#include "zolve/service/composition/running_service.hpp"
#include "zolve/service/controller/controller.hpp"

namespace zolve::service {

struct ServiceOptions {
    std::filesystem::path program_folder;
    std::filesystem::path socket_path = std::string(protocol::kServiceSocketPath);
    // Taken by build_service before it touches anything.
    std::filesystem::path instance_lock_path = std::string(kInstanceLockPath);
    // Called once the socket accepts connections.
    std::function<void()> on_listening;
    controller::ControllerTimings timings;
};

// Wires a session over platform objects already made: the controller, the
// request server, the event broadcast, the shutdown token, and the three
// tasks (child-exit monitor, event forwarder, socket listener) on `executor`.
RunningService assemble_service(async::Executor executor, std::shared_ptr<time::TimeSource> time,
                                controller::ControllerPlatform platform, ServiceOptions options);

}  // namespace zolve::service
