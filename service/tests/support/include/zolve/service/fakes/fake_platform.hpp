/*
 * Groups the fakes behind shared pointers, so a test and the code under test hold the same
 * instances. The test scripts them and reads the common log through these members.
 */
#pragma once

// All seven fakes over one virtual time source and one call log.

#include <memory>

#include "zolve/service/fakes/fake_child_processes.hpp"
#include "zolve/service/fakes/fake_leak_guard.hpp"
#include "zolve/service/fakes/fake_network_ops.hpp"
#include "zolve/service/fakes/fake_network_watch.hpp"
#include "zolve/service/fakes/fake_probes.hpp"

namespace zolve::service::fakes {

struct FakePlatform {
    explicit FakePlatform(std::shared_ptr<time::TimeSource> time);

    // This must stay declared before the fakes, because the constructor passes it to them.
    std::shared_ptr<time::TimeSource> time;
    // This shares the same ordering need as `time`, because each logging fake receives this log at
    // construction.
    std::shared_ptr<CallLog> log;
    std::shared_ptr<FakeChildProcesses> children;
    std::shared_ptr<FakeNetworkOps> network;
    std::shared_ptr<FakeLeakGuard> leak_guard;
    std::shared_ptr<FakePinger> pinger;
    std::shared_ptr<FakeConnectivityProbe> probe;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeNetworkWatcherFactory> watchers;
    std::shared_ptr<FakeWatchLoop> watch_loop;
};

}  // namespace zolve::service::fakes
