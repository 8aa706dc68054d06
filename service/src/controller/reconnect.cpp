// Bringing a dropped connection back: growing pauses, a wait for a missing
// network, and one last try with a fresh configuration from the app.

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "zolve/base/async/select.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/controller/engine_config_error.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/platform/session_expiry.hpp"

namespace zolve::controller {

namespace {

using service::log::log_fmt;
using service::log::log_str;
using service::log::log_warning;

// Reached when the connect steps end in none of Connected, Failed or Unreachable while the
// reconnect's own token is still live, for example after the child-exit monitor cancels only the
// attempt's child token.
constexpr std::string_view kProcessStoppedWhileConnecting =
    "a VPN process stopped while connecting";

// Truncates toward zero: 1500 ms gives 1, and 999 ms gives 0.
long long whole_seconds(time::Duration span) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

// Takes the leak guard's entry out of a list to undo: true when it held one.
bool keep_leak_guard(std::vector<UndoEntry>& undo) {
    // erase_if returns how many entries it removed. A removed entry means the teardown that
    // follows leaves the guard switched on.
    return std::erase_if(undo, [](const UndoEntry& entry) {
               return std::holds_alternative<undo::LeakGuard>(entry);
           }) != 0;
}

}  // namespace

// The no-network wait's memory across the attempts of one reconnect.
struct Controller::NoNetworkWait {
    // Set at the first no-network result and never moved afterwards, so all waits of one reconnect
    // share a single limit (120 s by default) rather than one limit per attempt.
    std::optional<time::Instant> deadline;
    // Makes the log line and the watcher creation happen once per reconnect.
    bool announced = false;
    // Held here so that change notices keep arriving on changes across the waits.
    std::shared_ptr<platform::NetworkWatcher> watcher;
    std::optional<async::QueueReceiver<platform::ChangeNotice>> changes;
};

// Steps run in order: tear down everything but the leak guard, try once after each pause, then
// make one last try with a fresh configuration. The phase is left to a successful attempt, or set
// by end_reconnect_locked otherwise.
async::Awaitable<void> Controller::run_reconnect(ConnectionRecord record,
                                                 async::CancellationToken token,
                                                 Completion completion) {
    // The guard stays in force through the pauses and the wait for a network,
    // so nothing leaks while the tunnel is away; the attempt that connects
    // replaces it, and only the end of the reconnect takes it down.
    const bool kept = keep_leak_guard(record.undo);
    // The ordered teardown runs. The guard entry was already taken out, so it stays on.
    co_await run_teardown_steps(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        state_.physical_route.reset();
        // The route to the server belonged to the dropped connection. The flag records that the
        // guard is still on, so a reconnect that does not succeed knows to switch it off.
        state_.leak_guard_kept = kept;
    }
    // nullopt means every paused attempt failed without ending the reconnect; only then does the
    // app get asked for a fresh configuration.
    std::optional<ReconnectEnd> end = co_await reconnect_after_pauses(token);
    if (!end) {
        end = co_await last_try_with_fresh_config(token);
    }
    if (end->kind != ReconnectEnd::Kind::Connected) {
        bool guarded = false;
        {
            std::lock_guard lock(mutex_);
            // exchange both reads and clears the flag under the lock. The disable itself is
            // awaited outside the lock.
            guarded = std::exchange(state_.leak_guard_kept, false);
        }
        if (guarded) {
            co_await platform_.leak_guard->disable();
        }
        std::lock_guard lock(mutex_);
        end_reconnect_locked(*end, token);
    }
    // Signalled on every path, including success, so anyone waiting on this reconnect wakes.
    completion->send(true);
}

void Controller::end_reconnect_locked(const ReconnectEnd& end,
                                      const async::CancellationToken& token) {
    // A stop by the user cancels the token first, so only a reconnect that gave up on its own
    // reports an error. Cancelling here also ends anything else bound to the token before the
    // phase drops to Disconnected.
    if (!token.is_cancelled() && end.kind == ReconnectEnd::Kind::GaveUp) {
        log_fmt("giving up reconnecting: {}", end.reason);
        emit_error(protocol::vpn_errors::reconnect_failed(end.reason));
    }
    token.cancel();
    enter_disconnected_locked();
}

async::Awaitable<std::optional<Controller::ReconnectEnd>> Controller::reconnect_after_pauses(
    const async::CancellationToken& token) {
    NoNetworkWait offline;
    // Each pause is followed by one attempt. With the default 1 s, 2 s, 4 s, attempts begin about
    // 1 s, 3 s and 7 s in, plus the time spent in attempts and network waits. An empty list
    // returns nullopt at once.
    for (std::size_t n = 1; n <= timings_.reconnect_pauses.size(); ++n) {
        const auto paused = co_await async::until_cancelled(
            token, time_->sleep_for(timings_.reconnect_pauses[n - 1]));
        if (!paused) {
            co_return ReconnectEnd{ReconnectEnd::Kind::Stopped, {}};
        }
        auto end = co_await attempt_until_network(n, offline, token);
        if (end) {
            co_return end;
        }
    }
    co_return std::nullopt;
}

async::Awaitable<std::optional<Controller::ReconnectEnd>> Controller::attempt_until_network(
    std::size_t n, NoNetworkWait& offline, const async::CancellationToken& token) {
    using Kind = ReconnectOutcome::Kind;
    // A NoNetwork result does not use up a pause: after the wait, the same attempt number n is
    // tried again. A Failed result returns nullopt and moves on to the next pause.
    for (;;) {
        ReconnectOutcome outcome = co_await reconnect_attempt(token);
        switch (outcome.kind) {
            case Kind::Connected:
                co_return ReconnectEnd{ReconnectEnd::Kind::Connected, {}};
            case Kind::Stopped:
                co_return ReconnectEnd{ReconnectEnd::Kind::Stopped, {}};
            case Kind::Failed:
                log_fmt("reconnect attempt {} failed: {}", n, outcome.text);
                co_return std::nullopt;
            case Kind::NoNetwork:
                break;
        }
        log_fmt("reconnect attempt {} found no network: {}", n, outcome.text);
        // nullopt from the wait means try again now; a value means the reconnect stops or gives
        // up.
        auto end = co_await wait_for_network(offline, token, outcome.text);
        if (end) {
            co_return end;
        }
    }
}

async::Awaitable<Controller::ReconnectEnd> Controller::last_try_with_fresh_config(
    const async::CancellationToken& token) {
    using End = ReconnectEnd;
    std::optional<async::OneShotReceiver<FreshConfigRequest>> woken;
    {
        std::lock_guard lock(mutex_);
        // The wake sender goes into the reconnect context only while that context exists and the
        // token is live. A phase change that drops the context drops the sender, and the receive
        // then yields an empty result.
        if (state_.reconnect && !token.is_cancelled()) {
            auto wake = async::oneshot<FreshConfigRequest>();
            state_.reconnect->wake.emplace(std::move(wake.first));
            woken.emplace(std::move(wake.second));
        }
    }
    if (!woken) {
        co_return End{End::Kind::Stopped, {}};
    }
    log_str("asking the app for a fresh VPN configuration");
    // The wake sender is in place before the app is asked.
    fresh_config_.first.send(FreshConfigRequest{});
    // The sides of the race, in the order they are checked.
    enum Side : std::size_t { kStopped, kWaitedOut, kWoken };
    // Biased: a stop wins over the timeout, and the timeout wins over a wake that becomes ready at
    // the same time.
    auto first = co_await async::first_of_biased(
        token.cancelled(), time_->sleep_for(timings_.fresh_config_wait), woken->receive());
    switch (first.index()) {
        case kStopped:
            co_return End{End::Kind::Stopped, {}};
        case kWaitedOut:
            co_return End{End::Kind::GaveUp,
                          fmt::format("no new VPN configuration arrived within {} s",
                                      whole_seconds(timings_.fresh_config_wait))};
        default:
            break;
    }
    if (!std::get<kWoken>(first)) {
        co_return End{End::Kind::Stopped, {}};  // the context went with a phase change
    }
    // Only one attempt is made with the fresh configuration. A failure or no network here gives up
    // with that attempt's text.
    ReconnectOutcome outcome = co_await reconnect_attempt(token);
    switch (outcome.kind) {
        case ReconnectOutcome::Kind::Connected:
            co_return End{End::Kind::Connected, {}};
        case ReconnectOutcome::Kind::Stopped:
            co_return End{End::Kind::Stopped, {}};
        case ReconnectOutcome::Kind::Failed:
        case ReconnectOutcome::Kind::NoNetwork:
            break;
    }
    co_return End{End::Kind::GaveUp, std::move(outcome.text)};
}

async::Awaitable<std::optional<Controller::ReconnectEnd>> Controller::wait_for_network(
    NoNetworkWait& offline, const async::CancellationToken& token, const std::string& detail) {
    using End = ReconnectEnd;
    // With a 120 s limit and the text "x", the reason reads "no network for 120 s (x)".
    const auto gave_up = [&] {
        return End{End::Kind::GaveUp,
                   fmt::format("no network for {} s ({})", whole_seconds(timings_.no_network_limit),
                               detail)};
    };
    if (!offline.deadline) {
        offline.deadline = time_->now() + timings_.no_network_limit;
    }
    // Checked before waiting, so a deadline that has already passed gives up without sleeping
    // again.
    if (time_->now() >= *offline.deadline) {
        co_return gave_up();
    }
    if (!offline.announced) {
        offline.announced = true;
        log_fmt("reconnect paused: no network, waiting up to {} s for it to return",
                whole_seconds(timings_.no_network_limit));
        // Without a watcher the wait falls back to timed rechecks only.
        if (auto made = platform_.watchers->create(); made) {
            offline.watcher = std::move(*made);
            offline.changes.emplace(offline.watcher->take_changes());
        } else {
            log_warning("reconnect cannot watch for network changes: {}", made.error());
        }
    }
    // Capped at the deadline. With a 120 s limit and a 10 s recheck, a wait starting 115 s after
    // the deadline was set lasts 5 s, not 10 s.
    const time::Instant recheck =
        std::min(time_->now() + timings_.no_network_recheck, *offline.deadline);
    if (offline.changes) {
        // The sides of the race, in the order they are checked.
        enum Side : std::size_t { kStopped, kChanged, kRecheck };
        auto woke = co_await async::first_of_biased(token.cancelled(), offline.changes->recv(),
                                                    time_->sleep_until(recheck));
        switch (woke.index()) {
            case kStopped:
                co_return End{End::Kind::Stopped, {}};
            case kChanged:
                // Any change notice returns nullopt for an immediate retry, without checking the
                // deadline. The next NoNetwork result checks it at the start of the wait.
                if (!std::get<kChanged>(woke)) {
                    // The registration is gone: the re-checks go on without it.
                    offline.changes.reset();
                    offline.watcher.reset();
                }
                co_return std::nullopt;
            default:
                break;
        }
    } else {
        const auto slept = co_await async::until_cancelled(token, time_->sleep_until(recheck));
        if (!slept) {
            co_return End{End::Kind::Stopped, {}};
        }
    }
    // After a timed recheck that passes the deadline, the reconnect gives up instead of trying
    // again.
    if (time_->now() >= *offline.deadline) {
        co_return gave_up();
    }
    co_return std::nullopt;
}

async::Awaitable<Controller::ReconnectOutcome> Controller::reconnect_attempt(
    async::CancellationToken token) {
    using Kind = ReconnectOutcome::Kind;
    // The wall clock is read once, before the lock, and that reading is used for the expiry check
    // below.
    const std::uint64_t now_ms = platform_.clock->now_ms();
    std::optional<CheckedConfig> checked;
    // A child token, so cancelling one attempt leaves the reconnect running, while cancelling the
    // reconnect also cancels the attempt.
    async::CancellationToken attempt = token.child();
    {
        std::lock_guard lock(mutex_);
        if (token.is_cancelled()) {
            co_return ReconnectOutcome{Kind::Stopped, {}};
        }
        // Once the session expiry has passed, the reconnect stops rather than retrying.
        if (state_.expiry && platform::expiry_passed(now_ms, state_.expiry->expires_at_ms)) {
            co_return ReconnectOutcome{Kind::Stopped, {}};
        }
        // A missing or refused configuration counts as Failed, so the next pause still gets its
        // attempt.
        if (!state_.config) {
            co_return ReconnectOutcome{Kind::Failed, config_missing_error().message};
        }
        auto result = check_engine_config(*state_.config);
        if (!result) {
            co_return ReconnectOutcome{Kind::Failed,
                                       config_error_to_vpn_error(result.error()).message};
        }
        checked.emplace(std::move(*result));
        if (state_.reconnect) {
            // The child-exit monitor cancels this when a child of this attempt exits.
            state_.reconnect->attempt_token = attempt;
        }
        // Emptied so that the undo list afterwards holds only what this attempt set up.
        state_.engine.reset();
        state_.tunnel.reset();
        state_.undo.clear();
    }

    ConnectOutcome outcome = co_await run_connect_steps(std::move(*checked), attempt);
    const auto* connected = std::get_if<connect_outcome::Connected>(&outcome);
    // A connect counts only if the network watch also starts; otherwise the attempt is undone like
    // a failed one.
    if (connected && start_network_watch(connected->info, attempt)) {
        // The connection's own undo list holds the guard again.
        std::lock_guard lock(mutex_);
        state_.leak_guard_kept = false;
        co_return ReconnectOutcome{Kind::Connected, {}};
    }

    ConnectionRecord record;
    {
        std::lock_guard lock(mutex_);
        // The guard entry is taken out before the undo, so undo_in_reverse leaves it on and the
        // flag carries it to the next attempt.
        record = take_record_locked();
        // A guard this attempt put in place replaced the kept one: it stays
        // for the next attempt.
        if (keep_leak_guard(record.undo)) {
            state_.leak_guard_kept = true;
        }
    }
    // Plain reverse order, as for a failed first connect, not the ranked teardown of an
    // established one.
    co_await undo_in_reverse(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        state_.physical_route.reset();
    }
    // Checked only after the undo, so a stop still leaves nothing of the attempt behind.
    if (token.is_cancelled()) {
        co_return ReconnectOutcome{Kind::Stopped, {}};
    }
    if (const auto* failed = std::get_if<connect_outcome::Failed>(&outcome)) {
        co_return ReconnectOutcome{Kind::Failed, failed->error.message};
    }
    // Unreachable is the one outcome that leads to the no-network wait instead of the next pause.
    if (const auto* unreachable = std::get_if<connect_outcome::Unreachable>(&outcome)) {
        co_return ReconnectOutcome{Kind::NoNetwork, unreachable->error.message};
    }
    co_return ReconnectOutcome{Kind::Failed, std::string(kProcessStoppedWhileConnecting)};
}

}  // namespace zolve::controller
