#include "zolve/service/linux/network/route_operations.hpp"

#include <cerrno>
#include <cstring>
#include <variant>

#include "zolve/base/text.hpp"

namespace zolve::platform_linux {

namespace {

using platform::Ipv4Address;

// Link names are bytes; only a valid UTF-8 name can be the one asked for.
bool is_named(const LinkInfo& link, std::string_view name) {
    return link.name && *link.name == name && text::decode_utf8_lossy(name) == name;
}

bool route_already_gone(int error) {
    // ENODEV: the route's link has gone, and with it every route on it.
    return error == ESRCH || error == ENODEV;
}

}  // namespace

std::vector<RouteRow> rows_of(const platform::RouteSpec& spec) {
    if (const auto* host = std::get_if<platform::HostRoute>(&spec)) {
        return {RouteRow{host->destination, 32, host->interface_index, host->next_hop, 1}};
    }
    const auto index = std::get<platform::SplitDefaultRoute>(spec).interface_index;
    return {RouteRow{Ipv4Address{{0, 0, 0, 0}}, 1, index, Ipv4Address{}, 1},
            RouteRow{Ipv4Address{{128, 0, 0, 0}}, 1, index, Ipv4Address{}, 1}};
}

std::string system_failure(std::string_view operation, int error) {
    char buffer[256];
    const char* message = strerror_r(error, buffer, sizeof buffer);
    return std::string(operation) + " failed: " + message;
}

Result<platform::BestRoute> find_best_route(RouteSystem& system, Ipv4Address destination,
                                            std::string_view tunnel_name) {
    const auto lookup = system.lookup_route(destination);
    if (!lookup) {
        return fail(system_failure("RTM_GETROUTE", lookup.error()));
    }
    const auto link = system.link(lookup->interface_index);
    if (link && is_named(*link, tunnel_name)) {
        return fail("the best route to {} is through the {} tunnel (stale state)",
                    destination.to_string(), tunnel_name);
    }
    return platform::BestRoute{lookup->interface_index, lookup->gateway, lookup->source};
}

Result<std::string> find_interface_alias(RouteSystem& system, platform::InterfaceIndex index) {
    const auto link = system.link(index);
    if (!link) {
        return fail(system_failure("RTM_GETLINK", link.error()));
    }
    if (!link->name) {
        return fail("no name for interface {}", index);
    }
    return text::decode_utf8_lossy(*link->name);
}

Result<std::optional<platform::InterfaceIndex>> find_up_adapter(RouteSystem& system,
                                                                std::string_view name) {
    const auto links = system.links();
    if (!links) {
        return fail(system_failure("RTM_GETLINK", links.error()));
    }
    for (const LinkInfo& link : *links) {
        if (link.up && is_named(link, name)) {
            return link.index;
        }
    }
    return std::nullopt;
}

Result<void> add_route_rows(RouteSystem& system, const platform::RouteSpec& spec) {
    const auto rows = rows_of(spec);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto added = system.add_route(rows[i]);
        if (added || added.error() == EEXIST) {
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            (void)system.delete_route(rows[j]);
        }
        return fail(system_failure("RTM_NEWROUTE", added.error()));
    }
    return ok();
}

Result<void> delete_route_rows(RouteSystem& system, const platform::RouteSpec& spec) {
    Result<void> outcome = ok();
    for (const RouteRow& row : rows_of(spec)) {
        const auto deleted = system.delete_route(row);
        if (!deleted && !route_already_gone(deleted.error()) && outcome) {
            outcome = fail(system_failure("RTM_DELROUTE", deleted.error()));
        }
    }
    return outcome;
}

}  // namespace zolve::platform_linux
