#pragma once

#include <memory>

#include "zolve/service/platform/leak_guard.hpp"

namespace zolve::platform_linux {

// The leak guard as the nftables table `inet zolve`, owned by the guard's own
// netlink socket: disable or dropping the guard removes it, and so does the
// end of the process, however it ends.
//
// An Engine rule exempts the program's sockets by group: the program must be
// installed set-group-id to a group of its own. Without that, its traffic is
// guarded like any other (logged once per enable).
std::unique_ptr<platform::LeakGuard> make_leak_guard();

}  // namespace zolve::platform_linux
