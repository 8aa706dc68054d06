#pragma once

#include <memory>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/system_user.hpp"
#include "zolve/service/platform/leak_guard.hpp"

namespace zolve::platform_linux {

// The leak guard as the nftables table `inet zolve`, owned by the guard's own
// netlink socket: disable or dropping the guard removes it, and so does the
// end of the process, however it ends.
//
// An Engine rule exempts the sockets of the engine's system user (the user the
// engine runs as, looked up at each enable); without that user, enable fails
// with the lookup's text.
//
// Its nftables calls run on `calls` (a pool of their own when empty), never
// on the runtime's blocking pool.
struct LeakGuardOptions {
    UserLookup engine_user = engine_user_lookup();
    std::shared_ptr<async::BlockingPool> calls = {};
};

// Opens the guard's one libnftables context (and its socket) at once, so that
// no later call needs a descriptor it might not get: the service makes the
// guard before it serves anyone, and fails to start without it.
Result<std::unique_ptr<platform::LeakGuard>> make_leak_guard(LeakGuardOptions options = {});

}  // namespace zolve::platform_linux
