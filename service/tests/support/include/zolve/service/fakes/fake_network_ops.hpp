#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/script.hpp"
#include "zolve/service/platform/network_ops.hpp"

namespace zolve::service::fakes {

// Routes and adapters that answer from scripts. By default the server is
// reached through interface 2 ("eth0", gateway 192.168.1.1, source
// 192.168.1.10) and the tunnel adapter comes up as interface 9.
class FakeNetworkOps final : public platform::NetworkOps {
  public:
    static constexpr platform::InterfaceIndex kPhysicalInterface = 2;
    static constexpr platform::InterfaceIndex kTunnelInterface = 9;
    static platform::BestRoute default_route();
    static platform::BestRoute tunnel_route();

    FakeNetworkOps(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log);

    async::Awaitable<Result<platform::BestRoute>> best_route(
        platform::Ipv4Address destination) override;
    async::Awaitable<Result<platform::BestRoute>> route_to(
        platform::Ipv4Address destination) override;
    async::Awaitable<Result<std::string>> interface_alias(platform::InterfaceIndex index) override;
    async::Awaitable<Result<platform::InterfaceIndex>> wait_for_adapter(
        std::string name, time::Duration timeout) override;
    async::Awaitable<Result<platform::RouteAdded>> add_route(platform::RouteSpec route) override;
    async::Awaitable<Result<void>> delete_route(platform::RouteSpec route) override;
    async::Awaitable<Result<void>> set_dns(platform::InterfaceIndex index,
                                           platform::Ipv4Address server) override;
    async::Awaitable<Result<void>> restore_dns(platform::InterfaceIndex index) override;
    async::Awaitable<Result<void>> flush_dns_cache() override;
    async::Awaitable<Result<void>> wait_for_listener(platform::SocketAddress address,
                                                     time::Duration timeout,
                                                     time::Duration interval) override;

    Script<Result<platform::BestRoute>> best_routes{default_route()};
    // route_to: through the tunnel adapter, as after the split routes.
    Script<Result<platform::BestRoute>> routes_to{tunnel_route()};
    Script<Result<std::string>> aliases{std::string("eth0")};
    Script<Result<platform::InterfaceIndex>> adapters{kTunnelInterface};
    Script<Result<platform::RouteAdded>> host_route_adds{platform::RouteAdded::ours};
    Script<Result<platform::RouteAdded>> split_route_adds{platform::RouteAdded::ours};
    Script<Result<void>> route_deletes{ok()};
    Script<Result<void>> dns_sets{ok()};
    Script<Result<void>> dns_restores{ok()};
    Script<Result<void>> dns_flushes{ok()};
    Script<Result<void>> listeners{ok()};

    // The routes added as ours and not yet deleted, as describe() writes them.
    std::set<std::string> installed_routes() const;

  private:
    std::shared_ptr<time::TimeSource> time_;
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    std::set<std::string> installed_;
};

// "host 203.0.113.7 dev 2 via 192.168.1.1" or "split dev 9", as the call log writes routes.
std::string describe(const platform::RouteSpec& route);

}  // namespace zolve::service::fakes
