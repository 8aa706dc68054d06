/*
 * Fake network operations. Each method logs its call with its arguments, then returns the answer
 * scripted for it after the script's delay. add_route and delete_route also keep a set of route
 * descriptions, so tests can see which routes count as installed. default_route and tunnel_route
 * give fixed routes on the fake physical and tunnel interfaces.
 */
#include "zolve/service/fakes/fake_network_ops.hpp"

#include <fmt/format.h>

namespace zolve::service::fakes {

namespace {

platform::Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return platform::Ipv4Address{{a, b, c, d}};
}

}  // namespace

platform::BestRoute FakeNetworkOps::default_route() {
    return platform::BestRoute{kPhysicalInterface, ip(192, 168, 1, 1), ip(192, 168, 1, 10)};
}

platform::BestRoute FakeNetworkOps::tunnel_route() {
    return platform::BestRoute{kTunnelInterface, ip(0, 0, 0, 0), ip(198, 18, 0, 1)};
}

// Also serves as the key of the installed set, so an add and a delete of the same spec meet on one
// string. A RouteSpec that is not a HostRoute is read as a SplitDefaultRoute.
std::string describe(const platform::RouteSpec& route) {
    if (const auto* host = std::get_if<platform::HostRoute>(&route)) {
        return fmt::format("host {} dev {} via {}", host->destination.to_string(),
                           host->interface_index, host->next_hop.to_string());
    }
    return fmt::format("split dev {}",
                       std::get<platform::SplitDefaultRoute>(route).interface_index);
}

FakeNetworkOps::FakeNetworkOps(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log)
    : time_(std::move(time)), log_(std::move(log)) {}

async::Awaitable<Result<platform::BestRoute>> FakeNetworkOps::best_route(
    platform::Ipv4Address destination) {
    // This method is not a coroutine, so the log entry is written when it is called, before anyone
    // awaits the answer. The same holds for every method here that returns answer_after_delay
    // directly.
    log_->add("best_route " + destination.to_string());
    return answer_after_delay(best_routes, *time_);
}

async::Awaitable<Result<platform::BestRoute>> FakeNetworkOps::route_to(
    platform::Ipv4Address destination) {
    log_->add("route_to " + destination.to_string());
    return answer_after_delay(routes_to, *time_);
}

async::Awaitable<Result<std::string>> FakeNetworkOps::interface_alias(
    platform::InterfaceIndex index) {
    log_->add(fmt::format("interface_alias {}", index));
    return answer_after_delay(aliases, *time_);
}

async::Awaitable<Result<platform::InterfaceIndex>> FakeNetworkOps::wait_for_adapter(
    std::string name, time::Duration /*timeout*/) {
    // The timeout is ignored; only the script decides how long the wait takes and what comes back.
    log_->add("wait_for_adapter " + name);
    return answer_after_delay(adapters, *time_);
}

async::Awaitable<Result<platform::RouteAdded>> FakeNetworkOps::add_route(
    platform::RouteSpec route) {
    log_->add("add_route " + describe(route));
    // Host routes and split routes answer from separate scripts.
    auto added = co_await answer_after_delay(
        std::holds_alternative<platform::HostRoute>(route) ? host_route_adds : split_route_adds,
        *time_);
    // Only an answer of RouteAdded::ours marks the route installed; any other added value, or an
    // error, leaves the set as it was.
    if (added == Result<platform::RouteAdded>(platform::RouteAdded::ours)) {
        std::lock_guard lock(mutex_);
        installed_.insert(describe(route));
    }
    co_return added;
}

async::Awaitable<Result<void>> FakeNetworkOps::delete_route(platform::RouteSpec route) {
    log_->add("delete_route " + describe(route));
    auto deleted = co_await answer_after_delay(route_deletes, *time_);
    // A successful delete of a route not in the set changes nothing, and a failed delete keeps the
    // route listed.
    if (deleted) {
        std::lock_guard lock(mutex_);
        installed_.erase(describe(route));
    }
    co_return deleted;
}

std::set<std::string> FakeNetworkOps::installed_routes() const {
    std::lock_guard lock(mutex_);
    return installed_;
}

async::Awaitable<Result<void>> FakeNetworkOps::set_dns(platform::InterfaceIndex index,
                                                       platform::Ipv4Address server) {
    log_->add(fmt::format("set_dns {} {}", index, server.to_string()));
    return answer_after_delay(dns_sets, *time_);
}

async::Awaitable<Result<void>> FakeNetworkOps::restore_dns(platform::InterfaceIndex index) {
    log_->add(fmt::format("restore_dns {}", index));
    return answer_after_delay(dns_restores, *time_);
}

async::Awaitable<Result<void>> FakeNetworkOps::flush_dns_cache() {
    log_->add("flush_dns_cache");
    return answer_after_delay(dns_flushes, *time_);
}

async::Awaitable<Result<void>> FakeNetworkOps::wait_for_listener(platform::SocketAddress address,
                                                                 time::Duration /*timeout*/,
                                                                 time::Duration /*interval*/) {
    log_->add(fmt::format("wait_for_listener {}:{}", address.address.to_string(), address.port));
    return answer_after_delay(listeners, *time_);
}

}  // namespace zolve::service::fakes
