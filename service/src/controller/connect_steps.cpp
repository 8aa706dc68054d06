// The ordered steps that bring a tunnel up, and the task of a first connect.

#include <fmt/format.h>

#include "zolve/base/async/select.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/controller/engine_config_rewrite.hpp"
#include "zolve/service/controller/tunnel_config.hpp"
#include "zolve/service/controller/tunnel_route_check.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::controller {

namespace errors = protocol::vpn_errors;
using service::log::log_fmt;
using service::log::log_str;
using service::log::log_warning;

// Runs every step of bringing a tunnel up in a fixed order and says how it ended: Cancelled,
// Unreachable when a step before the first route is added fails, Failed for any later step, or
// Connected with the tunnel interface, physical route and server. Each thing it creates is
// recorded for undo as soon as it exists, so any early return leaves the caller a record it can
// unwind in reverse.
async::Awaitable<ConnectOutcome> Controller::run_connect_steps(CheckedConfig config,
                                                               async::CancellationToken token) {
    using namespace connect_outcome;
    auto& network = *platform_.network;
    auto& children = *platform_.children;
    // A step is only begun while the attempt is wanted; long waits are raced
    // against the token, which is looked at first.
    if (token.is_cancelled()) {
        co_return Cancelled{};
    }

    auto route = co_await network.best_route(config.server);
    if (!route) {
        co_return Unreachable{errors::route_failed(route.error())};
    }
    // The physical route is stored before anything else because ping and physical_address read its
    // source address to reach the physical link while the tunnel is up.
    record_physical_route(*route);

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    auto alias = co_await network.interface_alias(route->interface_index);
    if (!alias) {
        co_return Unreachable{errors::route_failed(alias.error())};
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // The rewritten engine text is what start_engine gets below; a failure here still returns
    // Unreachable because nothing has been added to the system yet.
    auto rewritten = bind_to_interface(config.text, *alias);
    if (!rewritten) {
        co_return Unreachable{errors::route_failed(rewritten.error())};
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // The host route to the server uses the physical interface and next hop, and it is added
    // before the split default routes that later send other traffic into the tunnel.
    const platform::RouteSpec host_route =
        platform::HostRoute{config.server, route->interface_index, route->next_hop};
    auto host_added = co_await network.add_route(host_route);
    if (!host_added) {
        co_return Failed{errors::route_failed(host_added.error())};
    }
    // The same route already there is someone else's: the teardown leaves it.
    if (*host_added == platform::RouteAdded::ours) {
        record_route(host_route);
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // record_engine sets state_.engine as well as the undo entry, which lets
    // handle_child_exit_locked tell this engine's exit from an older one.
    auto engine = co_await children.start_engine(std::move(*rewritten));
    if (!engine) {
        co_return Failed{errors::xray_start_failed(engine.error())};
    }
    record_engine(*engine);

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    const platform::SocketAddress socks{kEngineSocksAddress, kEngineSocksPort};
    // until_cancelled gives an empty result when the token fires first, which becomes Cancelled.
    // Otherwise the inner result is checked, and a listener that never answered fails with the
    // engine's recent output attached.
    auto listening = co_await async::until_cancelled(
        token, network.wait_for_listener(socks, timings_.socks_ready_timeout,
                                         timings_.socks_ready_interval));
    if (!listening) {
        co_return Cancelled{};
    }
    if (!*listening) {
        co_return Failed{
            errors::socks_proxy_not_ready(listening->error(), children.recent_output(*engine))};
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // The tunnel program is started only once the engine's SOCKS listener answers.
    auto tunnel = co_await children.start_tunnel(std::string(kTunnelConfig));
    if (!tunnel) {
        co_return Failed{errors::tunnel_start_failed(tunnel.error())};
    }
    record_tunnel(*tunnel);

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    auto adapter = co_await async::until_cancelled(
        token, network.wait_for_adapter(std::string(kTunnelAdapterName), timings_.adapter_timeout));
    if (!adapter) {
        co_return Cancelled{};
    }
    if (!*adapter) {
        co_return Failed{
            errors::tunnel_adapter_missing(adapter->error(), children.recent_output(*tunnel))};
    }
    // The adapter wait yields the tunnel's interface index, which the routes, DNS, leak guard and
    // probes below all use.
    const platform::InterfaceIndex tunnel_interface = **adapter;

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    const platform::RouteSpec default_routes = platform::SplitDefaultRoute{tunnel_interface};
    auto split_added = co_await network.add_route(default_routes);
    if (!split_added) {
        co_return Failed{errors::route_failed(split_added.error())};
    }
    if (*split_added == platform::RouteAdded::ours) {
        record_route(default_routes);
    }
    // The route check adds nothing to undo, so its failure only ends the attempt; the routes
    // already recorded are still undone by the caller.
    if (auto wins = co_await check_tunnel_routes(network, tunnel_interface); !wins) {
        co_return Failed{errors::route_failed(wins.error())};
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    if (auto dns = co_await network.set_dns(tunnel_interface, kTunnelDnsServer); !dns) {
        co_return Failed{errors::dns_failed(dns.error())};
    }
    record_dns(tunnel_interface);

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // The cache is flushed twice, after DNS is set and again after the leak guard is on. A failed
    // flush is only logged and never fails the attempt.
    co_await flush_dns_logged();

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    // The leak guard is enabled last, after the tunnel's DNS is set and the engine is running,
    // since its rules name both the tunnel interface and the engine's path.
    std::vector<platform::LeakGuardRule> rules{
        platform::leak_guard_rule::TunnelDns{tunnel_interface},
        platform::leak_guard_rule::Engine{engine_path_},
        platform::leak_guard_rule::Loopback{},
        platform::leak_guard_rule::BlockDns{},
        platform::leak_guard_rule::BlockIpv6{tunnel_interface},
    };
    if (auto guarded = co_await platform_.leak_guard->enable(std::move(rules)); !guarded) {
        co_return Failed{errors::leak_guard_failed(guarded.error())};
    }
    record_leak_guard();

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    co_await flush_dns_logged();

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    const auto settled =
        co_await async::until_cancelled(token, time_->sleep_for(timings_.settle_delay));
    if (!settled) {
        co_return Cancelled{};
    }

    if (token.is_cancelled()) {
        co_return Cancelled{};
    }
    bool answered = false;
    // Up to probe_attempts probes run, with a pause only between them, and the loop stops at the
    // first answer. With probe_attempts 3: probe, pause, probe, pause, probe. A value of 0 runs no
    // probe and ends as Failed.
    for (int attempt = 1; attempt <= timings_.probe_attempts && !answered; ++attempt) {
        if (attempt > 1) {
            const auto paused =
                co_await async::until_cancelled(token, time_->sleep_for(timings_.probe_pause));
            if (!paused) {
                co_return Cancelled{};
            }
        }
        auto probed = co_await async::until_cancelled(
            token, platform_.probe->probe(tunnel_interface, timings_.probe_timeout));
        if (!probed) {
            co_return Cancelled{};
        }
        answered = *probed;
        if (!answered) {
            log_fmt("start probe {} got no answer through the tunnel", attempt);
        }
    }
    if (!answered) {
        co_return Failed{errors::tunnel_no_internet()};
    }

    co_return Connected{ConnectedInfo{tunnel_interface, *route, config.server}};
}

// Never fails: a flush error is only logged, so callers go on either way.
async::Awaitable<void> Controller::flush_dns_logged() {
    if (auto flushed = co_await platform_.network->flush_dns_cache(); flushed) {
        log_str("flushed the DNS cache");
    } else {
        log_warning("cannot flush the DNS cache: {}", flushed.error());
    }
}

// Runs the steps. If they connect and the watch starts, it signals completion and leaves the
// connection up. Any other ending (cancelled, failed, unreachable, or a watch that was refused)
// goes through the teardown below.
async::Awaitable<void> Controller::run_connect_task(CheckedConfig config,
                                                    async::CancellationToken token,
                                                    Completion completion) {
    ConnectOutcome outcome = co_await run_connect_steps(std::move(config), token);
    if (const auto* connected = std::get_if<connect_outcome::Connected>(&outcome)) {
        // start_network_watch returns false when the token was cancelled meanwhile, so a stop that
        // arrives at the last moment still gets a teardown.
        if (start_network_watch(connected->info, token)) {
            completion->send(true);
            co_return;
        }
    }
    ConnectionRecord record;
    {
        std::lock_guard lock(mutex_);
        // A cancelled attempt reports nothing, since its end was asked for.
        if (!token.is_cancelled()) {
            if (const auto* failed = std::get_if<connect_outcome::Failed>(&outcome)) {
                emit_error(failed->error);
            } else if (const auto* unreachable =
                           std::get_if<connect_outcome::Unreachable>(&outcome)) {
                emit_error(unreachable->error);
            }
        }
        token.cancel();
        enter_disconnecting_locked();
        // The record is taken under the lock, so nothing can be added to it once the state is
        // Disconnecting.
        record = take_record_locked();
    }
    // The undo runs without the lock because it awaits platform calls; the lock is taken again
    // only to enter Disconnected.
    co_await undo_in_reverse(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        enter_disconnected_locked();
    }
    // Completion is sent after the state is Disconnected, so a waiter in start's loop finds
    // Disconnected when it reads the state again.
    completion->send(true);
}

}  // namespace zolve::controller
