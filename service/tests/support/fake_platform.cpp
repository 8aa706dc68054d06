/*
 * Builds every fake over one shared time source and one shared call log, so scripted delays run on
 * the same virtual clock and each call lands in a single ordered record.
 */
#include "zolve/service/fakes/fake_platform.hpp"

namespace zolve::service::fakes {

// The fakes are given the `time` and `log` members rather than the parameter, which works only
// because both are declared before the fakes in the struct.
FakePlatform::FakePlatform(std::shared_ptr<time::TimeSource> time_source)
    : time(std::move(time_source)),
      log(std::make_shared<CallLog>()),
      children(std::make_shared<FakeChildProcesses>(time, log)),
      network(std::make_shared<FakeNetworkOps>(time, log)),
      leak_guard(std::make_shared<FakeLeakGuard>(time, log)),
      pinger(std::make_shared<FakePinger>(time, log)),
      probe(std::make_shared<FakeConnectivityProbe>(time, log)),
      clock(std::make_shared<FakeClock>(time)),
      watchers(std::make_shared<FakeNetworkWatcherFactory>(log)),
      watch_loop(std::make_shared<FakeWatchLoop>(log)) {}

}  // namespace zolve::service::fakes
