// What happens to an established connection: the network watch and its
// verdict, the exits of the engine and the tunnel, and the drop that starts a
// reconnect.

#include "zolve/service/controller/controller.hpp"
#include "zolve/service/controller/tunnel_route_check.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::controller {

namespace {

using service::log::log_fmt;
using service::log::log_str;
using service::log::log_warning;

// Stands in when no watcher could be made: it never reports a change, so only
// the watch's own checks can find a drop.
class SilentNetworkWatcher final : public platform::NetworkWatcher {
  public:
    // The sender half is kept here and never sent on, so the receiver gets no notices and is never
    // closed by the sender going away.
    SilentNetworkWatcher() : queue_(async::unbounded_queue<platform::ChangeNotice>()) {}
    async::QueueReceiver<platform::ChangeNotice> take_changes() override {
        std::lock_guard lock(mutex_);
        return queue_.second.take();
    }

  private:
    std::mutex mutex_;
    std::pair<async::QueueSender<platform::ChangeNotice>,
              async::QueueReceiver<platform::ChangeNotice>>
        queue_;
};

}  // namespace

// Returns false without touching the state if the token is already cancelled. Otherwise it builds
// a watcher, falling back to the silent one, and a one-shot verdict channel, and spawns the
// platform's watch loop if there is one. Under the lock it checks the token again, enters
// Connected, and starts the task that waits on the verdict.
bool Controller::start_network_watch(const ConnectedInfo& info,
                                     const async::CancellationToken& token) {
    if (token.is_cancelled()) {
        return false;
    }
    std::shared_ptr<platform::NetworkWatcher> watcher;
    if (auto made = platform_.watchers->create(); made) {
        watcher = std::move(*made);
    } else {
        log_warning("cannot watch for network changes: {}", made.error());
        watcher = std::make_shared<SilentNetworkWatcher>();
    }
    auto verdict = async::oneshot<platform::DropReason>();
    async::TaskHandle<void> watch;
    // Without a watch loop the watch handle stays empty and the verdict sender is not passed on.
    if (platform_.watch_loop) {
        auto tunnel_routes = [network = platform_.network, tunnel = info.tunnel_interface] {
            return check_tunnel_routes(*network, tunnel);
        };
        platform::WatchLoopInputs inputs{std::move(watcher),
                                         platform_.probe,
                                         platform::ServerRouteCheck{platform_.network, info.server},
                                         info.tunnel_interface,
                                         info.physical_route,
                                         std::move(verdict.first),
                                         std::move(tunnel_routes)};
        watch = async::spawn(executor_, platform_.watch_loop(std::move(inputs)));
    }
    std::lock_guard lock(mutex_);
    if (token.is_cancelled()) {
        // A cancel between the two checks hands the new watch to retirement, so it is not kept as
        // the current watch.
        retire_watch_locked(std::move(watch));
        return false;
    }
    enter_connected_locked();
    // The generation ties the verdict task to this watch. If it is stored as 4 and a reconnect
    // later makes it 5, a verdict arriving from watch 4 fails the check in await_drop_verdict and
    // is ignored.
    const std::uint64_t generation = ++state_.watch_generation;
    retire_watch_locked();
    state_.watch_task = std::move(watch);
    // The task holds only a weak pointer, so a pending verdict never keeps the controller alive.
    spawn_detached(await_drop_verdict(weak_from_this(), std::move(verdict.second), generation));
    return true;
}

async::Awaitable<void> Controller::await_drop_verdict(
    std::weak_ptr<Controller> weak, async::OneShotReceiver<platform::DropReason> verdict,
    std::uint64_t generation) {
    const auto reason = co_await verdict.receive();
    if (!reason) {
        co_return;  // the watch was aborted
    }
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    // The clock is read before taking the lock.
    const std::uint64_t now_ms = self->platform_.clock->now_ms();
    std::lock_guard lock(self->mutex_);
    if (self->state_.phase == VpnStatus::Connected && self->state_.watch_generation == generation) {
        self->handle_connection_drop_locked(drop_reason_text(*reason), now_ms);
    }
}

// A drop close to the session's expiry stops the connection instead of reconnecting. With a margin
// of 60000 ms and 30000 ms left, it stops. Otherwise it reports the drop, takes the undo record
// and hands it to run_reconnect after entering Connecting.
void Controller::handle_connection_drop_locked(std::string_view reason, std::uint64_t now_ms) {
    log_fmt("tunnel dropped: {}", reason);
    if (state_.expiry && platform::ms_until_expiry(now_ms, state_.expiry->expires_at_ms) <=
                             timings_.reconnect_expiry_margin_ms) {
        log_str("the session is about to expire: not reconnecting");
        stop_connection_locked();
        return;
    }
    emit_error(protocol::vpn_errors::tunnel_dropped(reason));
    ConnectionRecord record = take_record_locked();
    enter_connecting_locked(ReconnectContext{state_.expiry.has_value(), std::nullopt,
                                             async::CancellationToken(), false});
    spawn_owned(run_reconnect(std::move(record), state_.attempt_token, state_.completion));
}

async::Awaitable<void> Controller::monitor_child_exits(
    std::weak_ptr<Controller> weak, async::QueueReceiver<platform::ChildExit> exits) {
    // Runs until the exit queue closes or the controller is gone; the weak pointer is locked again
    // for each exit, so the controller may be destroyed between exits.
    for (;;) {
        auto exit = co_await exits.recv();
        if (!exit) {
            co_return;
        }
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        const std::uint64_t now_ms = self->platform_.clock->now_ms();
        std::lock_guard lock(self->mutex_);
        self->handle_child_exit_locked(*exit, now_ms);
    }
}

void Controller::handle_child_exit_locked(const platform::ChildExit& exit, std::uint64_t now_ms) {
    // An exit counts only when its id matches the current engine or tunnel.
    const bool engine = state_.engine == exit.id;
    const bool tunnel = state_.tunnel == exit.id;
    if (!engine && !tunnel) {
        return;  // an earlier connection's child, or one being stopped
    }
    // The one platform call under the lock: an in-memory read of the child
    // table (lock order: controller state, then child table).
    auto error = [&] {
        const auto output = platform_.children->recent_output(exit.id);
        return engine ? protocol::vpn_errors::xray_exited(exit.code, output)
                      : protocol::vpn_errors::hev_tunnel_exited(exit.code, output);
    };
    switch (state_.phase) {
        case VpnStatus::Disconnecting:
        case VpnStatus::Disconnected:
            return;  // expected during a teardown
        case VpnStatus::Connected:
            handle_connection_drop_locked(error().message, now_ms);
            return;
        case VpnStatus::Connecting:
            // For a first attempt a child exit is reported and ends the connection, unless the
            // attempt was already cancelled.
            if (!state_.reconnect) {
                if (state_.attempt_token.is_cancelled()) {
                    return;
                }
                emit_error(error());
                stop_connection_locked();
                return;
            }
            if (state_.reconnect->attempt_token.is_cancelled()) {
                return;
            }
            // During a reconnect only that attempt's own token is cancelled; the connection itself
            // is not stopped here.
            log_fmt("reconnect attempt failed: {}", error().message);
            state_.reconnect->attempt_token.cancel();
            return;
    }
}

}  // namespace zolve::controller
