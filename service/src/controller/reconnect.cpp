// Bringing a dropped connection back: growing pauses, a wait for a missing
// network, and one last try with a fresh configuration from the app.

#include <fmt/format.h>

#include <chrono>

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

constexpr std::string_view kProcessStoppedWhileConnecting =
    "a VPN process stopped while connecting";

long long whole_seconds(time::Duration span) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

// The no-network wait's memory across the attempts of one reconnect.
struct Controller::NoNetworkWait {
    std::optional<time::Instant> deadline;
    bool announced = false;
    std::shared_ptr<platform::NetworkWatcher> watcher;
    std::optional<async::QueueReceiver<platform::ChangeNotice>> changes;
};

async::Awaitable<void> Controller::run_reconnect(ConnectionRecord record,
                                                 async::CancellationToken token,
                                                 Completion completion) {
    using Kind = ReconnectOutcome::Kind;
    co_await run_teardown_steps(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        state_.physical_route.reset();
    }

    using End = ReconnectEnd;
    NoNetworkWait offline;
    End end = End::GaveUp;
    std::string give_up_reason;

    bool settled = false;
    for (std::size_t n = 1; n <= timings_.reconnect_pauses.size() && !settled; ++n) {
        const auto paused = co_await async::until_cancelled(
            token, time_->sleep_for(timings_.reconnect_pauses[n - 1]));
        if (!paused) {
            end = End::Stopped;
            settled = true;
            break;
        }
        for (;;) {
            ReconnectOutcome outcome = co_await reconnect_attempt(token);
            if (outcome.kind == Kind::Connected || outcome.kind == Kind::Stopped) {
                end = outcome.kind == Kind::Connected ? End::Connected : End::Stopped;
                settled = true;
                break;
            }
            if (outcome.kind == Kind::Failed) {
                log_fmt("reconnect attempt {} failed: {}", n, outcome.text);
                break;
            }
            log_fmt("reconnect attempt {} found no network: {}", n, outcome.text);
            if (auto ended =
                    co_await wait_for_network(offline, token, outcome.text, give_up_reason)) {
                end = *ended;
                settled = true;
                break;
            }
        }
    }

    if (!settled) {
        // Every attempt failed: one more with a fresh configuration, if the app
        // sends one in time.
        std::optional<async::OneShotReceiver<FreshConfigRequest>> woken;
        {
            std::lock_guard lock(mutex_);
            if (state_.reconnect && !token.is_cancelled()) {
                auto wake = async::oneshot<FreshConfigRequest>();
                state_.reconnect->wake.emplace(std::move(wake.first));
                woken.emplace(std::move(wake.second));
            }
        }
        if (!woken) {
            end = End::Stopped;
        } else {
            log_str("asking the app for a fresh VPN configuration");
            fresh_config_.first.send(FreshConfigRequest{});
            auto first = co_await async::first_of_biased(
                token.cancelled(), time_->sleep_for(timings_.fresh_config_wait), woken->receive());
            if (first.index() == 0) {
                end = End::Stopped;
            } else if (first.index() == 1) {
                end = End::GaveUp;
                give_up_reason = fmt::format("no new VPN configuration arrived within {} s",
                                             whole_seconds(timings_.fresh_config_wait));
            } else if (!std::get<2>(first)) {
                end = End::Stopped;  // the context went with a phase change
            } else {
                ReconnectOutcome outcome = co_await reconnect_attempt(token);
                if (outcome.kind == Kind::Connected) {
                    end = End::Connected;
                } else if (outcome.kind == Kind::Stopped) {
                    end = End::Stopped;
                } else {
                    end = End::GaveUp;
                    give_up_reason = outcome.text;
                }
            }
        }
    }

    if (end != End::Connected) {
        std::lock_guard lock(mutex_);
        if (!token.is_cancelled() && end == End::GaveUp) {
            log_fmt("giving up reconnecting: {}", give_up_reason);
            emit_error(protocol::vpn_errors::reconnect_failed(give_up_reason));
        }
        token.cancel();
        set_phase_locked(VpnStatus::Disconnected);
    }
    completion->send(true);
}

async::Awaitable<std::optional<Controller::ReconnectEnd>> Controller::wait_for_network(
    NoNetworkWait& offline, const async::CancellationToken& token, const std::string& detail,
    std::string& give_up_reason) {
    using End = ReconnectEnd;
    const auto no_network_reason = [&] {
        return fmt::format("no network for {} s ({})", whole_seconds(timings_.no_network_limit),
                           detail);
    };
    if (!offline.deadline) {
        offline.deadline = time_->now() + timings_.no_network_limit;
    }
    if (time_->now() >= *offline.deadline) {
        give_up_reason = no_network_reason();
        co_return End::GaveUp;
    }
    if (!offline.announced) {
        offline.announced = true;
        log_fmt("reconnect paused: no network, waiting up to {} s for it to return",
                whole_seconds(timings_.no_network_limit));
        if (auto made = platform_.watchers->create(); made) {
            offline.watcher = std::move(*made);
            offline.changes.emplace(offline.watcher->take_changes());
        } else {
            log_warning("reconnect cannot watch for network changes: {}", made.error());
        }
    }
    const time::Instant recheck =
        std::min(time_->now() + timings_.no_network_recheck, *offline.deadline);
    if (offline.changes) {
        auto woke = co_await async::first_of_biased(token.cancelled(), offline.changes->recv(),
                                                    time_->sleep_until(recheck));
        if (woke.index() == 0) {
            co_return End::Stopped;
        }
        if (woke.index() == 1) {
            if (!std::get<1>(woke)) {
                // The registration is gone: the re-checks go on without it.
                offline.changes.reset();
                offline.watcher.reset();
            }
            co_return std::nullopt;
        }
    } else {
        const auto slept = co_await async::until_cancelled(token, time_->sleep_until(recheck));
        if (!slept) {
            co_return End::Stopped;
        }
    }
    if (time_->now() >= *offline.deadline) {
        give_up_reason = no_network_reason();
        co_return End::GaveUp;
    }
    co_return std::nullopt;
}

async::Awaitable<Controller::ReconnectOutcome> Controller::reconnect_attempt(
    async::CancellationToken token) {
    using Kind = ReconnectOutcome::Kind;
    const std::uint64_t now_ms = platform_.clock->now_ms();
    std::optional<CheckedConfig> checked;
    async::CancellationToken attempt = token.child();
    {
        std::lock_guard lock(mutex_);
        if (token.is_cancelled()) {
            co_return ReconnectOutcome{Kind::Stopped, {}};
        }
        if (state_.expiry && platform::expiry_passed(now_ms, state_.expiry->expires_at_ms)) {
            co_return ReconnectOutcome{Kind::Stopped, {}};
        }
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
        state_.engine.reset();
        state_.tunnel.reset();
        state_.undo.clear();
    }

    ConnectOutcome outcome = co_await run_connect_steps(std::move(*checked), attempt);
    const auto* connected = std::get_if<connect_outcome::Connected>(&outcome);
    if (connected && start_network_watch(connected->info, attempt)) {
        co_return ReconnectOutcome{Kind::Connected, {}};
    }

    ConnectionRecord record;
    {
        std::lock_guard lock(mutex_);
        record = take_record_locked();
    }
    co_await undo_in_reverse(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        state_.physical_route.reset();
    }
    if (token.is_cancelled()) {
        co_return ReconnectOutcome{Kind::Stopped, {}};
    }
    if (const auto* failed = std::get_if<connect_outcome::Failed>(&outcome)) {
        co_return ReconnectOutcome{Kind::Failed, failed->error.message};
    }
    if (const auto* unreachable = std::get_if<connect_outcome::Unreachable>(&outcome)) {
        co_return ReconnectOutcome{Kind::NoNetwork, unreachable->error.message};
    }
    co_return ReconnectOutcome{Kind::Failed, std::string(kProcessStoppedWhileConnecting)};
}

}  // namespace zolve::controller
