#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform_linux {

// An errno value from the kernel (positive).
using SysResult = std::expected<void, int>;
template <typename T>
using SysValue = std::expected<T, int>;

// What the kernel would use to reach one destination.
struct RouteLookup {
    platform::InterfaceIndex interface_index = 0;
    platform::Ipv4Address gateway;  // 0.0.0.0 when on-link
    platform::Ipv4Address source;   // 0.0.0.0 when the kernel gave none

    friend bool operator==(const RouteLookup&, const RouteLookup&) = default;
};

struct LinkInfo {
    platform::InterfaceIndex index = 0;
    std::optional<std::string> name;
    // Administratively up with a carrier: a TUN that is up reports operstate
    // "unknown", so the operstate alone does not tell.
    bool up = false;

    friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

// One row of the main IPv4 route table.
struct RouteRow {
    platform::Ipv4Address destination;
    std::uint8_t prefix_length = 32;
    platform::InterfaceIndex interface_index = 0;
    platform::Ipv4Address next_hop;  // 0.0.0.0: on-link
    std::uint32_t metric = 1;

    friend bool operator==(const RouteRow&, const RouteRow&) = default;
};

// The kernel's route and link tables, one blocking request per call.
// Implementations are safe to call from several threads at once.
class RouteSystem {
  public:
    virtual ~RouteSystem() = default;

    virtual SysValue<RouteLookup> lookup_route(platform::Ipv4Address destination) = 0;
    virtual SysValue<LinkInfo> link(platform::InterfaceIndex index) = 0;
    virtual SysValue<std::vector<LinkInfo>> links() = 0;
    // Every IPv4 row of the main table.
    virtual SysValue<std::vector<RouteRow>> main_routes() = 0;
    // The IPv4 rows of the main table that carry the service's own route
    // protocol: added by this run or by one that ended without removing them.
    virtual SysValue<std::vector<RouteRow>> own_routes() = 0;
    // Fails with EEXIST when a row of the same destination, prefix and metric
    // is already there, whatever its gateway and interface.
    virtual SysResult add_route(const RouteRow& row) = 0;
    // Fails with ESRCH when no such row of the service's protocol exists
    // (a row like it added by anyone else is left alone).
    virtual SysResult delete_route(const RouteRow& row) = 0;
};

// The rows a route description stands for, in the order they are added.
std::vector<RouteRow> rows_of(const platform::RouteSpec& spec);

}  // namespace zolve::platform_linux
