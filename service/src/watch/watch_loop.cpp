/*
 * Watches a running tunnel until a single drop reason ends it. Each turn, watch_loop uses first_of
 * to race three things: the probe interval's tick, the answer of the probe in flight, and the next
 * watcher notice. Failed probe answers in a row give TrafficStopped. The tunnel interface going
 * down gives AdapterDown. Any other notice re-checks the routes and gives NetworkChanged on a
 * misfit. make_watch_loop wraps the loop as a platform::WatchLoop that builds a route check for
 * each run.
 */
#include "zolve/service/watch/watch_loop.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/interval.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::watch {

namespace {

using platform::DropReason;

// Fills a first_of slot whose source is gone: the token is local and nothing here cancels it, and
// T{} only gives the coroutine its return type.
template <typename T>
async::Awaitable<T> never() {
    const async::CancellationToken token;
    co_await token.cancelled();
    co_return T{};
}

// A probe started by a tick. Its answer arrives on a one-shot channel, whose
// receive takes nothing when it loses a race; dropping the probe cancels it,
// and a cancelled probe counts neither way.
struct ProbeInFlight {
    async::TaskHandle<void> task;
    async::OneShotReceiver<bool> answer;
};

// A task cancelled before the probe finishes sends nothing, so its receiver comes back empty.
async::Awaitable<void> run_probe(std::shared_ptr<platform::ConnectivityProbe> probe,
                                 platform::InterfaceIndex tunnel, time::Duration timeout,
                                 async::OneShotSender<bool> answer) {
    const bool passed = co_await probe->probe(tunnel, timeout);
    answer.send(passed);
}

// With no probe running this slot never settles, which leaves ticks and notices to drive the race.
async::Awaitable<std::optional<bool>> probe_answer(std::optional<ProbeInFlight>& probe) {
    if (!probe) {
        co_return co_await never<std::optional<bool>>();
    }
    co_return co_await probe->answer.receive();
}

// Once the queue has ended and been reset, this slot never settles.
async::Awaitable<std::optional<platform::ChangeNotice>> next_notice(
    std::optional<async::QueueReceiver<platform::ChangeNotice>>& notices) {
    if (!notices) {
        co_return co_await never<std::optional<platform::ChangeNotice>>();
    }
    co_return co_await notices->recv();
}

// Only the interface and the next hop are compared; any other field of BestRoute is ignored.
bool same_path(const platform::BestRoute& route, const platform::BestRoute& physical) {
    return route.interface_index == physical.interface_index && route.next_hop == physical.next_hop;
}

std::string describe(const platform::BestRoute& route) {
    return fmt::format("via {} on interface {}", route.next_hop.to_string(), route.interface_index);
}

// What the loop does after a route change: go on, or end with a verdict.
async::Awaitable<std::optional<DropReason>> judge_route(const RouteCheck& current_route,
                                                        const platform::WatchLoopInputs& inputs) {
    const auto routes = co_await current_route();
    std::optional<std::string> misfit;
    if (!routes) {
        // A route table that cannot be read is itself a misfit, so it ends the loop with
        // NetworkChanged.
        misfit = "cannot read the routes: " + routes.error();
    } else {
        misfit = route_misfit(*routes, inputs.physical_route, inputs.tunnel_interface);
    }
    // Split routes deleted from outside, or a route or rule that now wins
    // over them, leave the server's route as it was: traffic leaves past the
    // tunnel while the probe, bound to it, still passes.
    if (!misfit && inputs.tunnel_routes) {
        // Runs only when a check was supplied and the main routes fit; its error text becomes the
        // logged reason.
        if (auto wins = co_await inputs.tunnel_routes(); !wins) {
            misfit = std::move(wins.error());
        }
    }
    if (!misfit) {
        co_return std::nullopt;
    }
    service::log::log_fmt("network watch: {}", *misfit);
    co_return DropReason::NetworkChanged;
}

}  // namespace

std::optional<std::string> route_misfit(const CurrentRoutes& now,
                                        const platform::BestRoute& physical,
                                        platform::InterfaceIndex tunnel) {
    if (now.to_server.interface_index == tunnel) {
        return "the route to the server goes through the tunnel";
    }
    if (!same_path(now.to_server, physical)) {
        return fmt::format("the route to the server went from {} to {}", describe(physical),
                           describe(now.to_server));
    }
    if (!same_path(now.physical_default, physical)) {
        return fmt::format("the default route went from {} to {}", describe(physical),
                           describe(now.physical_default));
    }
    return std::nullopt;
}

async::Awaitable<void> watch_loop(std::shared_ptr<time::TimeSource> time,
                                  platform::WatchLoopInputs inputs, RouteCheck current_route,
                                  WatchLoopTimings timings) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    std::optional<async::QueueReceiver<platform::ChangeNotice>> notices(
        inputs.watcher->take_changes());
    time::Interval interval(*time, timings.probe_interval);
    std::optional<ProbeInFlight> probe;
    // Counts failed answers since the last pass; cancelled or unanswered probes leave it
    // unchanged.
    unsigned failures = 0;
    std::optional<DropReason> verdict;
    while (!verdict) {
        auto next =
            co_await async::first_of(interval.tick(), probe_answer(probe), next_notice(notices));
        switch (next.index()) {
            case 0: {
                // A new tick cancels a probe that is still running, so a probe slower than the
                // interval never counts, whatever its timeout.
                probe.reset();
                auto [sender, receiver] = async::oneshot<bool>();
                auto task =
                    async::spawn(executor, run_probe(inputs.probe, inputs.tunnel_interface,
                                                     timings.probe_timeout, std::move(sender)));
                probe.emplace(ProbeInFlight{std::move(task), std::move(receiver)});
                break;
            }
            case 1: {
                const std::optional<bool> passed = std::get<1>(next);
                probe.reset();
                if (!passed) {
                    break;  // the probe task ended without an answer
                }
                // With failed_probes_for_drop = 3, the sequence fail, fail, pass leaves 0, while
                // three fails in a row give TrafficStopped. A threshold of 0 drops on the first
                // answer, pass or fail.
                failures = *passed ? 0 : failures + 1;
                if (failures >= timings.failed_probes_for_drop) {
                    verdict = DropReason::TrafficStopped;
                }
                break;
            }
            default: {
                auto& notice = std::get<2>(next);
                // An empty notice means the queue has ended, and the loop goes on with probes
                // alone.
                if (!notice) {
                    notices.reset();
                    break;
                }
                if (const auto* down =
                        std::get_if<platform::change_notice::InterfaceDown>(&*notice);
                    down && down->interface_index == inputs.tunnel_interface) {
                    verdict = DropReason::AdapterDown;
                    break;
                }
                // Another link that went down may have taken the physical
                // routes along: check at once rather than after the burst.
                verdict = co_await judge_route(current_route, inputs);
                break;
            }
        }
    }
    // The watcher, probe, route checks and server route network are released before sending, so
    // none of them is still held here when the verdict arrives.
    probe.reset();
    notices.reset();
    inputs.watcher.reset();
    inputs.probe.reset();
    current_route = nullptr;
    inputs.server_route.network.reset();
    inputs.tunnel_routes = nullptr;
    inputs.verdict.send(*verdict);
}

platform::WatchLoop make_watch_loop(std::shared_ptr<time::TimeSource> time,
                                    RouteCheckFactory route_checks, WatchLoopTimings timings) {
    // The lambda is not a coroutine: the loop gets time, inputs, check and timings as parameters
    // rather than reading them from the closure.
    return [time = std::move(time), route_checks = std::move(route_checks),
            timings](platform::WatchLoopInputs inputs) -> async::Awaitable<void> {
        RouteCheck check = route_checks(inputs);
        return watch_loop(time, std::move(inputs), std::move(check), timings);
    };
}

}  // namespace zolve::watch
