#pragma once

// Network-change notices and the watch task, both driven by the test.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/script.hpp"
#include "zolve/service/platform/network_watcher.hpp"
#include "zolve/service/platform/watch_loop.hpp"

namespace zolve::service::fakes {

class FakeNetworkWatcher final : public platform::NetworkWatcher {
  public:
    FakeNetworkWatcher();
    async::QueueReceiver<platform::ChangeNotice> take_changes() override;

    void notify(platform::ChangeNotice notice);
    // Closes the queue as a lost registration would.
    void close();

  private:
    std::mutex mutex_;
    std::optional<async::QueueSender<platform::ChangeNotice>> sender_;
    async::QueueReceiver<platform::ChangeNotice> receiver_;
};

class FakeNetworkWatcherFactory final : public platform::NetworkWatcherFactory {
  public:
    explicit FakeNetworkWatcherFactory(std::shared_ptr<CallLog> log);

    Result<std::shared_ptr<platform::NetworkWatcher>> create() override;

    // ok() makes a watcher; fail("...") is the factory's error.
    Script<Result<void>> creations{ok()};

    // Sends the notice to every watcher still held by someone.
    void notify_all(platform::ChangeNotice notice);
    std::size_t live_watchers() const;

  private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<FakeNetworkWatcher>> made_;
};

// The watch task: each run waits until the test hands it a verdict. An
// aborted run ends without sending, as the real one does.
class FakeWatchLoop {
  public:
    explicit FakeWatchLoop(std::shared_ptr<CallLog> log);

    platform::WatchLoop loop();

    // Gives the most recent run its verdict; false when no run waits.
    bool drop(platform::DropReason reason);
    // Runs started, and runs still waiting for a verdict.
    std::size_t started() const;
    std::size_t waiting() const;
    // The inputs of the last run (without its verdict sender).
    platform::InterfaceIndex last_tunnel_interface() const;
    platform::BestRoute last_physical_route() const;
    platform::Ipv4Address last_server() const;
    bool last_had_watcher() const;
    std::function<async::Awaitable<Result<void>>()> last_tunnel_routes() const;

    // From now on a run that ends keeps its verdict channel, so that a test
    // can send a verdict that was on its way as the watch was retired.
    void keep_late_verdicts();
    // Sends run number `run` (from 0) its verdict, even after it ended; false
    // when it has none left to send.
    bool send_late_verdict(std::size_t run, platform::DropReason reason);

  private:
    struct Run;
    struct Shared {
        std::shared_ptr<CallLog> log;
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Run>> runs;
        bool keep_late_verdicts = false;
    };
    static async::Awaitable<void> run_until_verdict(std::shared_ptr<Shared> shared,
                                                    platform::WatchLoopInputs inputs);
    static bool send_verdict(Shared& shared, Run& run, platform::DropReason reason);
    std::shared_ptr<Shared> shared_;
};

}  // namespace zolve::service::fakes
