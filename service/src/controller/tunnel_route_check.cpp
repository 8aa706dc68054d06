/*
 * Checks that traffic to each address in kTunnelRouteChecks is routed through the tunnel
 * interface, in order, stopping at the first address whose route is not. A failed route lookup is
 * returned as it is. A route that escapes fails with its device (the alias, or the bare index when
 * the alias lookup fails) and its next hop when one is set. An empty list passes.
 */
#include "zolve/service/controller/tunnel_route_check.hpp"

#include <string>

#include "zolve/service/controller/tunnel_config.hpp"

namespace zolve::controller {

async::Awaitable<Result<void>> check_tunnel_routes(platform::NetworkOps& network,
                                                   platform::InterfaceIndex tunnel) {
    for (const platform::Ipv4Address target : kTunnelRouteChecks) {
        auto route = co_await network.route_to(target);
        if (!route) {
            co_return fail(std::move(route.error()));
        }
        if (route->interface_index == tunnel) {
            continue;
        }
        auto alias = co_await network.interface_alias(route->interface_index);
        const std::string device =
            alias ? std::move(*alias) : std::to_string(route->interface_index);
        const std::string via = route->next_hop == platform::Ipv4Address{}
                                    ? std::string()
                                    : "via " + route->next_hop.to_string() + " ";
        co_return fail("traffic to {} leaves {}dev {}, outside the tunnel", target.to_string(), via,
                       device);
    }
    co_return ok();
}

}  // namespace zolve::controller
