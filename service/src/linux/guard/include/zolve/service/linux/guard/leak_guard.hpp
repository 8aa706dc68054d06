#pragma once

#include <memory>

#include "zolve/base/async/blocking.hpp"
#include "zolve/service/platform/leak_guard.hpp"

namespace zolve::platform_linux {

// The leak guard as the nftables table `inet zolve`, owned by the guard's own
// netlink socket: disable or dropping the guard removes it, and so does the
// end of the process, however it ends.
//
// An Engine rule exempts the program's sockets by group: the program must be
// installed set-group-id to a group of its own. Without that, its traffic is
// guarded like any other (logged once per enable).
//
// Its nftables calls run on `calls` (a pool of their own when empty), never
// on the runtime's blocking pool.
std::unique_ptr<platform::LeakGuard> make_leak_guard(
    std::shared_ptr<async::BlockingPool> calls = {});

}  // namespace zolve::platform_linux
