/*
 * Keeps the state of one VPN connection, whose phase moves through Disconnected, Connecting,
 * Connected and Disconnecting under a single mutex. It publishes status through a watch channel
 * and sends errors and fresh-config requests through queues. start checks the saved configuration
 * and spawns the connect task. stop and shutdown end the connection through stop_connection_locked
 * and then wait on a completion channel that the running task signals when it finishes. As the
 * connect steps create each resource, the record helpers append an undo entry for it under the
 * lock, so a teardown can take the whole record and unwind it.
 */
#include "zolve/service/controller/controller.hpp"

#include <utility>

#include "zolve/service/controller/engine_config_error.hpp"
#include "zolve/service/controller/tunnel_config.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::controller {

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

// The return after the switch covers a value outside the three listed reasons.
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

// The controller is always owned by a shared_ptr made here, which weak_from_this in its spawned
// tasks needs in order to yield a live pointer.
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
    // The first receivers are bundled once; take_events hands them out.
    events_.emplace(ControllerEvents{status_sender_.subscribe(), std::move(errors_.second),
                                     std::move(fresh_config_.second)});
    // Completion starts signalled, so waiting before any connection returns at once.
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
    // Later callers get only a fresh status subscription, with empty error and config receivers.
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

// Loops until it either starts an attempt or finds a reason not to. A teardown in progress is
// awaited and the state read again; a Connected state makes this a no-op.
async::Awaitable<void> Controller::start() {
    for (;;) {
        const std::uint64_t now_ms = platform_.clock->now_ms();
        std::optional<CompletionReceiver> running_teardown;
        std::string config;
        {
            std::lock_guard lock(mutex_);
            switch (state_.phase) {
                case VpnStatus::Disconnected:
                    if (!state_.config) {
                        emit_error(config_missing_error());
                        co_return;
                    }
                    if (state_.expiry &&
                        platform::expiry_passed(now_ms, state_.expiry->expires_at_ms)) {
                        emit_error(protocol::vpn_errors::session_expired());
                        co_return;
                    }
                    config = *state_.config;
                    break;
                case VpnStatus::Disconnecting:
                    running_teardown = state_.completion->subscribe();
                    break;
                case VpnStatus::Connected:
                    co_return;
                case VpnStatus::Connecting:
                    // During a reconnect a start only wakes the waiting attempt with a
                    // fresh-config request. The wake is moved out and reset, so a second start
                    // sends nothing.
                    if (state_.reconnect && state_.reconnect->wake) {
                        auto wake = std::move(*state_.reconnect->wake);
                        state_.reconnect->wake.reset();
                        wake.send(FreshConfigRequest{});
                    }
                    co_return;
            }
        }
        if (running_teardown) {
            co_await wait_for_completion(std::move(*running_teardown));
            continue;
        }
        // A configuration may be a megabyte of JSON: it is parsed without the
        // lock, and the start goes ahead only if nothing changed meanwhile.
        auto checked = check_engine_config(config);
        std::lock_guard lock(mutex_);
        if (state_.phase != VpnStatus::Disconnected || state_.config != config) {
            continue;
        }
        // Expiry is checked again because it may have been set while the configuration was being
        // parsed without the lock.
        if (state_.expiry && platform::expiry_passed(now_ms, state_.expiry->expires_at_ms)) {
            emit_error(protocol::vpn_errors::session_expired());
            co_return;
        }
        if (!checked) {
            emit_error(config_error_to_vpn_error(checked.error()));
            co_return;
        }
        enter_connecting_locked();
        // The attempt token and completion are read after enter_connecting_locked, and the task
        // gets these.
        spawn_owned(run_connect_task(std::move(*checked), state_.attempt_token, state_.completion));
        co_return;
    }
}

// An empty result means there was nothing to wait for, and stop then returns true at once.
std::optional<CompletionReceiver> Controller::stop_connection() {
    std::lock_guard lock(mutex_);
    return stop_connection_locked();
}

async::Awaitable<bool> Controller::stop() {
    bool finished = true;
    if (auto receiver = stop_connection()) {
        // Not `co_return co_await ...`: GCC 12 leaves the result unset.
        finished = co_await wait_for_completion(std::move(*receiver));
    }
    co_return finished;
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

// Clears the configuration first, so a start that comes later fails with a missing-config error.
// It then drops the session expiry, stops any connection and waits for it. Last, it joins the
// retired watches, which are swapped out under the lock and joined without it.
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
    std::vector<async::TaskHandle<void>> watches;
    {
        std::lock_guard lock(mutex_);
        watches.swap(state_.retired_watches);
    }
    for (auto& watch : watches) {
        (void)co_await watch.join();
    }
}

async::Awaitable<void> shutdown_controller(std::shared_ptr<Controller> controller) {
    co_await controller->shutdown();
}

// Returns true as soon as a signal is seen. If the channel closes first, it returns whatever value
// was last sent.
async::Awaitable<bool> Controller::wait_for_completion(CompletionReceiver receiver) {
    for (;;) {
        if (receiver.borrow_and_mark_seen()) {
            co_return true;
        }
        const bool open = co_await receiver.changed();
        if (!open) {
            co_return receiver.borrow_and_mark_seen();  // the task that owned it is gone
        }
    }
}

// ---- recording helpers ----

void Controller::record_physical_route(const platform::BestRoute& route) {
    // Each recording helper takes the lock only briefly, because the connect steps run without it.
    // Entries are appended in the order they were created, so undoing them in reverse tears down
    // the last thing first.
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

void Controller::record_dns(platform::InterfaceIndex tunnel_interface) {
    std::lock_guard lock(mutex_);
    state_.undo.push_back(undo::Dns{tunnel_interface});
}

void Controller::record_leak_guard() {
    std::lock_guard lock(mutex_);
    state_.undo.push_back(undo::LeakGuard{});
}

}  // namespace zolve::controller
