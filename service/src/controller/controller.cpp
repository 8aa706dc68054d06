#include "zolve/service/controller/controller.hpp"

#include <utility>

#include "zolve/service/controller/engine_config_error.hpp"
#include "zolve/service/controller/tunnel_config.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::controller {

namespace {

Completion make_completion() {
    return std::make_shared<async::WatchSender<bool>>(false);
}

}  // namespace

async::Awaitable<void> Controller::keep_alive(std::shared_ptr<Controller> self,
                                              async::Awaitable<void> body) {
    {
        // The body is a member coroutine that only knows `this`; it ends (and
        // its frame goes) inside this scope, while `self` still holds us.
        auto running = std::move(body);
        co_await std::move(running);
    }
    self.reset();
}

std::string_view drop_reason_text(platform::DropReason reason) {
    switch (reason) {
        case platform::DropReason::TrafficStopped:
            return "internet traffic stopped getting through the tunnel";
        case platform::DropReason::AdapterDown:
            return "the Zolve network adapter went down";
        case platform::DropReason::NetworkChanged:
            return "the network changed";
    }
    return "the network changed";
}

std::shared_ptr<Controller> Controller::create(async::Executor executor,
                                               std::shared_ptr<time::TimeSource> time,
                                               ControllerPlatform platform,
                                               ControllerOptions options) {
    return std::shared_ptr<Controller>(new Controller(std::move(executor), std::move(time),
                                                      std::move(platform), std::move(options)));
}

Controller::Controller(async::Executor executor, std::shared_ptr<time::TimeSource> time,
                       ControllerPlatform platform, ControllerOptions options)
    : executor_(std::move(executor)),
      time_(std::move(time)),
      platform_(std::move(platform)),
      timings_(std::move(options.timings)),
      engine_path_(options.program_folder / std::string(kEngineProgramName)),
      status_sender_(VpnStatus::Disconnected),
      errors_(async::unbounded_queue<VpnError>()),
      fresh_config_(async::unbounded_queue<FreshConfigRequest>()) {
    events_.emplace(ControllerEvents{status_sender_.subscribe(), std::move(errors_.second),
                                     std::move(fresh_config_.second)});
    state_.completion = make_completion();
    state_.completion->send(true);
}

Controller::~Controller() = default;

ControllerEvents Controller::take_events() {
    std::lock_guard lock(mutex_);
    if (events_) {
        ControllerEvents events = std::move(*events_);
        events_.reset();
        return events;
    }
    return ControllerEvents{status_sender_.subscribe(), {}, {}};
}

async::WatchReceiver<VpnStatus> Controller::subscribe_status() const {
    return status_sender_.subscribe();
}

async::TaskHandle<void> Controller::spawn_child_exit_monitor() {
    return async::spawn(executor_,
                        monitor_child_exits(weak_from_this(), platform_.children->take_exits()));
}

// ---- requests ----

void Controller::save_config(std::string config_json) {
    std::lock_guard lock(mutex_);
    state_.config = std::move(config_json);
}

void Controller::clear_config() {
    std::lock_guard lock(mutex_);
    state_.config.reset();
}

void Controller::set_session_expiry(std::int64_t expires_at_ms) {
    std::optional<SessionExpiry> replaced;
    {
        std::lock_guard lock(mutex_);
        if (state_.reconnect) {
            state_.reconnect->had_expiry = true;
            state_.reconnect->expiry_cleared = false;
        }
        const std::uint64_t generation = ++state_.expiry_generation;
        replaced = std::move(state_.expiry);
        state_.expiry = SessionExpiry{
            async::spawn(executor_, run_expiry_timer(weak_from_this(), expires_at_ms, generation)),
            expires_at_ms, generation};
    }
    // Dropping the old record aborts its timer, outside the lock.
}

void Controller::clear_session_expiry() {
    std::lock_guard lock(mutex_);
    if (state_.reconnect && state_.reconnect->had_expiry) {
        // Kept until the reconnect ends; set_phase applies it then.
        state_.reconnect->expiry_cleared = true;
        return;
    }
    remove_session_expiry_locked();
}

async::Awaitable<void> Controller::start() {
    for (;;) {
        const std::uint64_t now_ms = platform_.clock->now_ms();
        std::optional<CompletionReceiver> running_teardown;
        {
            std::lock_guard lock(mutex_);
            switch (state_.phase) {
                case VpnStatus::Disconnected: {
                    if (!state_.config) {
                        emit_error(config_missing_error());
                        co_return;
                    }
                    if (state_.expiry &&
                        platform::expiry_passed(now_ms, state_.expiry->expires_at_ms)) {
                        emit_error(protocol::vpn_errors::session_expired());
                        co_return;
                    }
                    auto checked = check_engine_config(*state_.config);
                    if (!checked) {
                        emit_error(config_error_to_vpn_error(checked.error()));
                        co_return;
                    }
                    state_.attempt_token = async::CancellationToken();
                    state_.completion = make_completion();
                    state_.engine.reset();
                    state_.tunnel.reset();
                    state_.undo.clear();
                    state_.phase = VpnStatus::Connecting;
                    state_.watch_task = {};
                    publish_status(VpnStatus::Connecting);
                    spawn_owned(run_connect_task(std::move(*checked), state_.attempt_token,
                                                 state_.completion));
                    co_return;
                }
                case VpnStatus::Disconnecting:
                    running_teardown = state_.completion->subscribe();
                    break;
                case VpnStatus::Connected:
                    co_return;
                case VpnStatus::Connecting:
                    if (state_.reconnect && state_.reconnect->wake) {
                        auto wake = std::move(*state_.reconnect->wake);
                        state_.reconnect->wake.reset();
                        wake.send(FreshConfigRequest{});
                    }
                    co_return;
            }
        }
        co_await wait_for_completion(std::move(*running_teardown));
    }
}

std::optional<CompletionReceiver> Controller::stop_connection() {
    std::lock_guard lock(mutex_);
    return stop_connection_locked();
}

async::Awaitable<void> Controller::stop() {
    if (auto receiver = stop_connection()) {
        co_await wait_for_completion(std::move(*receiver));
    }
}

VpnStatus Controller::status() const {
    std::lock_guard lock(mutex_);
    return state_.phase;
}

std::optional<platform::Ipv4Address> Controller::physical_address() const {
    std::lock_guard lock(mutex_);
    if (!state_.physical_route) {
        return std::nullopt;
    }
    return state_.physical_route->source;
}

async::Awaitable<std::optional<double>> Controller::ping(std::string host, time::Duration timeout) {
    std::optional<platform::Ipv4Address> source;
    {
        std::lock_guard lock(mutex_);
        if (state_.physical_route) {
            // While a tunnel is up the echo must leave through the physical link.
            source = state_.physical_route->source;
        }
    }
    co_return co_await platform_.pinger->ping(std::move(host), timeout, source);
}

async::Awaitable<void> Controller::shutdown() {
    clear_config();
    std::optional<CompletionReceiver> receiver;
    {
        std::lock_guard lock(mutex_);
        if (state_.reconnect) {
            state_.reconnect->had_expiry = false;
            state_.reconnect->expiry_cleared = false;
        }
        remove_session_expiry_locked();
        receiver = stop_connection_locked();
    }
    if (receiver) {
        co_await wait_for_completion(std::move(*receiver));
    }
}

async::Awaitable<void> shutdown_controller(std::shared_ptr<Controller> controller) {
    co_await controller->shutdown();
}

async::Awaitable<void> Controller::wait_for_completion(CompletionReceiver receiver) {
    for (;;) {
        if (receiver.borrow_and_mark_seen()) {
            co_return;
        }
        const bool open = co_await receiver.changed();
        if (!open) {
            co_return;  // the task that owned it is gone
        }
    }
}

// ---- state changes ----

void Controller::set_phase_locked(VpnStatus phase) {
    state_.phase = phase;
    if (phase != VpnStatus::Connected) {
        if (phase == VpnStatus::Disconnected) {
            state_.physical_route.reset();
        }
        state_.watch_task = {};
    }
    if (state_.reconnect) {
        if (phase != VpnStatus::Connected && state_.reconnect->expiry_cleared) {
            remove_session_expiry_locked();
        }
        // Dropping the context drops its wake sender, which ends a reconnect
        // that waits for a fresh configuration.
        state_.reconnect.reset();
    }
    publish_status(phase);
}

void Controller::publish_status(VpnStatus phase) {
    status_sender_.send(phase);
}

void Controller::emit_error(VpnError error) {
    errors_.first.send(std::move(error));
}

std::optional<CompletionReceiver> Controller::stop_connection_locked() {
    switch (state_.phase) {
        case VpnStatus::Connected: {
            ConnectionRecord record = take_record_locked();
            state_.completion = make_completion();
            auto receiver = state_.completion->subscribe();
            set_phase_locked(VpnStatus::Disconnecting);
            spawn_owned(run_teardown_task(std::move(record), state_.completion));
            return receiver;
        }
        case VpnStatus::Connecting:
            state_.attempt_token.cancel();
            set_phase_locked(VpnStatus::Disconnecting);
            return state_.completion->subscribe();
        case VpnStatus::Disconnecting:
            return state_.completion->subscribe();
        case VpnStatus::Disconnected:
            return std::nullopt;
    }
    return std::nullopt;
}

ConnectionRecord Controller::take_record_locked() {
    ConnectionRecord record{state_.engine, state_.tunnel, std::move(state_.undo)};
    state_.engine.reset();
    state_.tunnel.reset();
    state_.undo.clear();
    return record;
}

void Controller::remove_session_expiry_locked() {
    // Aborting the timer only asks it to end at its next await (its frame
    // lives on), so this is safe under the lock; the timer itself lets go of
    // its handle before it stops a connection.
    state_.expiry.reset();
}

// ---- recording helpers ----

void Controller::record_physical_route(const platform::BestRoute& route) {
    std::lock_guard lock(mutex_);
    state_.physical_route = route;
}

void Controller::record_route(const platform::RouteSpec& route) {
    std::lock_guard lock(mutex_);
    state_.undo.push_back(undo::Route{route});
}

void Controller::record_engine(platform::ChildId id) {
    std::lock_guard lock(mutex_);
    state_.engine = id;
    state_.undo.push_back(undo::Child{id});
}

void Controller::record_tunnel(platform::ChildId id) {
    std::lock_guard lock(mutex_);
    state_.tunnel = id;
    state_.undo.push_back(undo::Child{id});
}

void Controller::record_leak_guard() {
    std::lock_guard lock(mutex_);
    state_.undo.push_back(undo::LeakGuard{});
}

// ---- session expiry ----

async::Awaitable<void> Controller::run_expiry_timer(std::weak_ptr<Controller> weak,
                                                    std::int64_t expires_at_ms,
                                                    std::uint64_t generation) {
    for (;;) {
        std::shared_ptr<time::TimeSource> time;
        time::Duration pause{};
        {
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            const std::uint64_t left =
                platform::ms_until_expiry(self->platform_.clock->now_ms(), expires_at_ms);
            if (left == 0) {
                break;
            }
            // Re-read the wall clock at least this often: it may be set meanwhile.
            const auto recheck = self->timings_.expiry_recheck;
            const auto recheck_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(recheck).count());
            pause =
                left >= recheck_ms
                    ? recheck
                    : time::Duration(std::chrono::milliseconds(static_cast<std::int64_t>(left)));
            time = self->time_;
        }
        co_await time->sleep_for(pause);
    }
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    std::lock_guard lock(self->mutex_);
    if (self->state_.expiry && self->state_.expiry->generation == generation) {
        // This task is about to end; let go of its own handle first, so that
        // the stop (which may drop the expiry record) never aborts the task
        // that is running it.
        self->state_.expiry->timer.detach();
        self->stop_connection_locked();
    }
}

}  // namespace zolve::controller
