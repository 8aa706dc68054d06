/*
 * Fakes the network watcher and the watch loop for tests. Each FakeNetworkWatcher passes its
 * notices through an unbounded queue whose receiver the code under test takes. The factory logs
 * each creation, answers from a script, and keeps weak references so notify_all reaches only
 * watchers still alive. FakeWatchLoop records each run's inputs and parks the run on a one-shot
 * trigger; drop fires the newest waiting run, whose reason is then forwarded to the run's verdict
 * channel.
 */
#include "zolve/service/fakes/fake_network_watch.hpp"

#include <algorithm>
#include <utility>

namespace zolve::service::fakes {

FakeNetworkWatcher::FakeNetworkWatcher() {
    auto [sender, receiver] = async::unbounded_queue<platform::ChangeNotice>();
    sender_.emplace(std::move(sender));
    receiver_ = std::move(receiver);
}

async::QueueReceiver<platform::ChangeNotice> FakeNetworkWatcher::take_changes() {
    std::lock_guard lock(mutex_);
    return receiver_.take();
}

void FakeNetworkWatcher::notify(platform::ChangeNotice notice) {
    std::lock_guard lock(mutex_);
    if (sender_) {
        // After close the sending end is gone, so notices are discarded.
        sender_->send(notice);
    }
}

void FakeNetworkWatcher::close() {
    std::lock_guard lock(mutex_);
    sender_.reset();
}

FakeNetworkWatcherFactory::FakeNetworkWatcherFactory(std::shared_ptr<CallLog> log)
    : log_(std::move(log)) {}

Result<std::shared_ptr<platform::NetworkWatcher>> FakeNetworkWatcherFactory::create() {
    log_->add("watcher create");
    // Only the script's error matters here; a failed creation makes no watcher.
    if (auto made = creations.next().value; !made) {
        return fail(std::move(made.error()));
    }
    auto watcher = std::make_shared<FakeNetworkWatcher>();
    std::lock_guard lock(mutex_);
    made_.push_back(watcher);
    return watcher;
}

void FakeNetworkWatcherFactory::notify_all(platform::ChangeNotice notice) {
    std::vector<std::shared_ptr<FakeNetworkWatcher>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : made_) {
            // Watchers are gathered under the factory lock and notified after it is released, so
            // the factory's mutex is never held while a watcher takes its own.
            if (auto watcher = weak.lock()) {
                live.push_back(std::move(watcher));
            }
        }
    }
    for (const auto& watcher : live) {
        watcher->notify(notice);
    }
}

std::size_t FakeNetworkWatcherFactory::live_watchers() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        made_.begin(), made_.end(), [](const auto& weak) { return !weak.expired(); }));
}

// One record per run of the fake loop, shared between the running coroutine and the test-side
// methods, and read and changed under Shared's mutex once published.
struct FakeWatchLoop::Run {
    platform::InterfaceIndex tunnel_interface = 0;
    platform::BestRoute physical_route;
    platform::Ipv4Address server;
    bool had_watcher = false;
    std::function<async::Awaitable<Result<void>>()> tunnel_routes;
    // The test side of this run's one-shot; drop takes it out and sends on it.
    std::optional<async::OneShotSender<platform::DropReason>> trigger;
    // The run's verdict channel to the controller.
    std::optional<async::OneShotSender<platform::DropReason>> verdict;
    // True until the coroutine ends or is destroyed.
    bool waiting = true;
};

FakeWatchLoop::FakeWatchLoop(std::shared_ptr<CallLog> log) : shared_(std::make_shared<Shared>()) {
    shared_->log = std::move(log);
}

platform::WatchLoop FakeWatchLoop::loop() {
    // The coroutine gets its state as parameters: a capturing lambda coroutine
    // would read its captures from a closure that may be gone.
    return [shared = shared_](platform::WatchLoopInputs inputs) {
        return run_until_verdict(shared, std::move(inputs));
    };
}

async::Awaitable<void> FakeWatchLoop::run_until_verdict(std::shared_ptr<Shared> shared,
                                                        platform::WatchLoopInputs inputs) {
    shared->log->add("watch_loop start");
    auto run = std::make_shared<Run>();
    run->tunnel_interface = inputs.tunnel_interface;
    run->physical_route = inputs.physical_route;
    run->server = inputs.server_route.server;
    run->had_watcher = inputs.watcher != nullptr;
    run->tunnel_routes = inputs.tunnel_routes;
    // The run is published only after every field is set, so getters never see a half-filled
    // record.
    auto channel = async::oneshot<platform::DropReason>();
    run->trigger.emplace(std::move(channel.first));
    run->verdict.emplace(std::move(inputs.verdict));
    {
        std::lock_guard lock(shared->mutex);
        shared->runs.push_back(run);
    }
    // Runs when the coroutine finishes or is destroyed: it marks the run done and drops its
    // trigger. Unless late verdicts are kept, the verdict sender is moved into dropped, which is
    // declared before the lock, so it is destroyed only after the mutex is released.
    struct Done {
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Run> run;
        ~Done() {
            std::optional<async::OneShotSender<platform::DropReason>> dropped;
            std::lock_guard lock(shared->mutex);
            run->waiting = false;
            run->trigger.reset();
            if (!shared->keep_late_verdicts) {
                dropped = std::exchange(run->verdict, std::nullopt);
            }
        }
    } done{shared, run};
    // An empty receive means the trigger was dropped without a send, so no verdict is forwarded.
    auto verdict = co_await channel.second.receive();
    if (verdict) {
        send_verdict(*shared, *run, *verdict);
    }
}

// The sender is taken out under the lock and used outside it, so each run's verdict goes out at
// most once. Returns false when the sender is already gone or the send fails.
bool FakeWatchLoop::send_verdict(Shared& shared, Run& run, platform::DropReason reason) {
    std::optional<async::OneShotSender<platform::DropReason>> sender;
    {
        std::lock_guard lock(shared.mutex);
        sender = std::exchange(run.verdict, std::nullopt);
    }
    return sender && sender->send(reason);
}

void FakeWatchLoop::keep_late_verdicts() {
    std::lock_guard lock(shared_->mutex);
    shared_->keep_late_verdicts = true;
}

// Runs are indexed in start order; an index past the end gives false.
bool FakeWatchLoop::send_late_verdict(std::size_t run, platform::DropReason reason) {
    std::shared_ptr<Run> target;
    {
        std::lock_guard lock(shared_->mutex);
        if (run >= shared_->runs.size()) {
            return false;
        }
        target = shared_->runs[run];
    }
    return send_verdict(*shared_, *target, reason);
}

std::function<async::Awaitable<Result<void>>()> FakeWatchLoop::last_tunnel_routes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runs.empty() ? nullptr : shared_->runs.back()->tunnel_routes;
}

// Fires the newest run that is still waiting, under the lock; returns false when there is none.
bool FakeWatchLoop::drop(platform::DropReason reason) {
    std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->runs.rbegin(); it != shared_->runs.rend(); ++it) {
        if ((*it)->waiting && (*it)->trigger) {
            auto trigger = std::move(*(*it)->trigger);
            (*it)->trigger.reset();
            return trigger.send(reason);
        }
    }
    return false;
}

std::size_t FakeWatchLoop::started() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runs.size();
}

// started counts every run so far, while waiting counts only those not yet ended.
std::size_t FakeWatchLoop::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<std::size_t>(std::count_if(shared_->runs.begin(), shared_->runs.end(),
                                                  [](const auto& run) { return run->waiting; }));
}

// With no runs yet, these getters give zero, default values or false.
platform::InterfaceIndex FakeWatchLoop::last_tunnel_interface() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runs.empty() ? 0 : shared_->runs.back()->tunnel_interface;
}

platform::BestRoute FakeWatchLoop::last_physical_route() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runs.empty() ? platform::BestRoute{} : shared_->runs.back()->physical_route;
}

platform::Ipv4Address FakeWatchLoop::last_server() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runs.empty() ? platform::Ipv4Address{} : shared_->runs.back()->server;
}

bool FakeWatchLoop::last_had_watcher() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->runs.empty() && shared_->runs.back()->had_watcher;
}

}  // namespace zolve::service::fakes
