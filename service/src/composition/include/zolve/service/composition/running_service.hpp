#pragma once

#include <memory>
#include <optional>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/composition/instance_lock.hpp"
#include "zolve/service/request_server/request_server.hpp"

namespace zolve::service {

// What a session serves with: the request server (which holds the
// controller), the listener's shutdown token and the listener's task, whose
// result is nothing or the listener's failure. The child-exit monitor and the
// event forwarder end when this is released, and the instance lock last of
// all, once everything of this run is gone.
struct RunningService {
    std::optional<InstanceLock> instance_lock;
    std::shared_ptr<Server> server;
    async::CancellationToken shutdown;
    async::TaskHandle<Result<void>> listener;
    async::TaskHandle<void> exit_monitor;
    async::TaskHandle<void> event_forwarder;
};

}  // namespace zolve::service
