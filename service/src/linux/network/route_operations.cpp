/*
 * Adds, finds and deletes IPv4 routes through a RouteSystem, which supplies the kernel's route and
 * link tables. rows_of turns a route spec into concrete rows: one /32 host row, or two /1 rows
 * that together cover every address more specifically than a default route. add_route_rows adds a
 * spec's rows as a unit and undoes its own additions if a later row fails. It also tells the
 * caller whether any row was its own. The two delete functions treat rows that are already gone as
 * deleted, and errors become text naming the netlink request that failed.
 */
#include "zolve/service/linux/network/route_operations.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "zolve/base/text.hpp"

namespace zolve::platform_linux {

namespace {

using platform::Ipv4Address;

// Link names are bytes; only a valid UTF-8 name can be the one asked for.
bool is_named(const LinkInfo& link, std::string_view name) {
    // Lossy decoding changes a name that is not valid UTF-8, so such a name can never compare
    // equal here.
    return link.name && *link.name == name && text::decode_utf8_lossy(name) == name;
}

// ESRCH is the kernel's answer for a row that does not exist; both errors count as the row already
// being deleted.
bool route_already_gone(int error) {
    // ENODEV: the route's link has gone, and with it every route on it.
    return error == ESRCH || error == ENODEV;
}

// "0.0.0.0/1 via 192.0.2.1 dev eth0 metric 1", as `ip route` writes a row.
std::string describe_row(RouteSystem& system, const RouteRow& row) {
    std::string text = fmt::format("{}/{}", row.destination.to_string(), row.prefix_length);
    // An all-zero next hop means no gateway and index 0 means no interface; either part is then
    // left out of the text.
    if (row.next_hop != Ipv4Address{}) {
        text += " via " + row.next_hop.to_string();
    }
    if (row.interface_index != 0) {
        const auto link = system.link(row.interface_index);
        text += " dev ";
        // Falls back to the number, as in "dev 7", when the link is gone or has no name.
        text += link && link->name ? text::decode_utf8_lossy(*link->name)
                                   : std::to_string(row.interface_index);
    }
    return text + fmt::format(" metric {}", row.metric);
}

// After EEXIST: whether the row in place is the one asked for (then it is
// kept and not ours), or else the error that names it.
Result<void> same_row_in_place(RouteSystem& system, const RouteRow& wanted) {
    const auto listed = system.main_routes();
    if (!listed) {
        return fail(system_failure("RTM_GETROUTE", listed.error()));
    }
    for (const RouteRow& row : *listed) {
        // Rows with the same destination, prefix length and metric occupy the same slot; a
        // different interface or gateway there is a conflict, not a duplicate.
        if (row.destination == wanted.destination && row.prefix_length == wanted.prefix_length &&
            row.metric == wanted.metric) {
            if (row.interface_index == wanted.interface_index && row.next_hop == wanted.next_hop) {
                // The identical row is accepted, but add_route_rows does not record it as added,
                // so a rollback never deletes it.
                return ok();
            }
            return fail("another route is in the way: {}", describe_row(system, row));
        }
    }
    // Gone again since the kernel refused it.
    return fail(system_failure("RTM_NEWROUTE", EEXIST));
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

// Example: ("RTM_DELROUTE", ESRCH) gives "RTM_DELROUTE failed: No such process".
std::string system_failure(std::string_view operation, int error) {
    char buffer[256];
    const char* message = strerror_r(error, buffer, sizeof buffer);
    return std::string(operation) + " failed: " + message;
}

// Asks the kernel which route it would pick for the destination and keeps that route's interface,
// gateway and preferred source.
Result<platform::BestRoute> find_route(RouteSystem& system, Ipv4Address destination) {
    const auto lookup = system.lookup_route(destination);
    if (!lookup) {
        return fail(system_failure("RTM_GETROUTE", lookup.error()));
    }
    return platform::BestRoute{lookup->interface_index, lookup->gateway, lookup->source};
}

Result<platform::BestRoute> find_best_route(RouteSystem& system, Ipv4Address destination,
                                            std::string_view tunnel_name) {
    auto route = find_route(system, destination);
    if (!route) {
        return route;
    }
    const auto link = system.link(route->interface_index);
    // A failed link lookup is not an error here; only a link positively named as the tunnel is
    // refused, because a best route through it means earlier routes were left behind.
    if (link && is_named(*link, tunnel_name)) {
        return fail("the best route to {} is through the {} tunnel (stale state)",
                    destination.to_string(), tunnel_name);
    }
    return route;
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
        // The first link that is both up and named wins; a link with that name that is down gives
        // nullopt.
        if (link.up && is_named(link, name)) {
            return link.index;
        }
    }
    return std::nullopt;
}

Result<platform::RouteAdded> add_route_rows(RouteSystem& system, const platform::RouteSpec& spec) {
    const auto rows = rows_of(spec);
    std::vector<RouteRow> added_here;
    // Rows are added in order; on any failure every row this call added is deleted again, ignoring
    // delete errors, so a spec is not left half in place.
    for (const RouteRow& row : rows) {
        const auto added = system.add_route(row);
        Result<void> outcome = ok();
        if (added) {
            added_here.push_back(row);
        } else if (added.error() == EEXIST) {
            outcome = same_row_in_place(system, row);
        } else {
            outcome = fail(system_failure("RTM_NEWROUTE", added.error()));
        }
        if (!outcome) {
            for (const RouteRow& made : added_here) {
                (void)system.delete_route(made);
            }
            return std::unexpected(outcome.error());
        }
    }
    // already_present only when every row was found in place; any row added here makes the whole
    // spec ours.
    return added_here.empty() ? platform::RouteAdded::already_present : platform::RouteAdded::ours;
}

Result<void> delete_route_rows(RouteSystem& system, const platform::RouteSpec& spec) {
    Result<void> outcome = ok();
    for (const RouteRow& row : rows_of(spec)) {
        const auto deleted = system.delete_route(row);
        // Keeps the first real error but goes on deleting, so one failing row does not strand the
        // others.
        if (!deleted && !route_already_gone(deleted.error()) && outcome) {
            outcome = fail(system_failure("RTM_DELROUTE", deleted.error()));
        }
    }
    return outcome;
}

// Deletes every row the system reports as the service's own and counts only those actually
// removed; rows already gone are neither counted nor errors.
Result<std::size_t> delete_own_rows(RouteSystem& system) {
    const auto listed = system.own_routes();
    if (!listed) {
        return fail(system_failure("RTM_GETROUTE", listed.error()));
    }
    std::size_t deleted = 0;
    Result<void> outcome = ok();
    for (const RouteRow& row : *listed) {
        const auto done = system.delete_route(row);
        if (done) {
            ++deleted;
        } else if (!route_already_gone(done.error()) && outcome) {
            outcome = fail(system_failure("RTM_DELROUTE", done.error()));
        }
    }
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return deleted;
}

}  // namespace zolve::platform_linux
