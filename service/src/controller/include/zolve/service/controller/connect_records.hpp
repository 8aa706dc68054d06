#pragma once

// What one connection changes on the system, and what the connect steps give.

#include <variant>
#include <vector>

#include "zolve/protocol/vpn_error.hpp"
#include "zolve/service/platform/child_records.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::controller {

namespace undo {
struct Route {
    platform::RouteSpec route;
    friend bool operator==(const Route&, const Route&) = default;
};
struct Child {
    platform::ChildId id = 0;
    friend bool operator==(const Child&, const Child&) = default;
};
struct LeakGuard {
    friend bool operator==(const LeakGuard&, const LeakGuard&) = default;
};
}  // namespace undo

// One recorded change, appended as it is made and taken back by the teardown.
using UndoEntry = std::variant<undo::Route, undo::Child, undo::LeakGuard>;

// The processes and changes of one connection, taken out of the state as one.
struct ConnectionRecord {
    std::optional<platform::ChildId> engine;
    std::optional<platform::ChildId> tunnel;
    std::vector<UndoEntry> undo;
};

struct ConnectedInfo {
    platform::InterfaceIndex tunnel_interface = 0;
    platform::BestRoute physical_route;
    platform::Ipv4Address server;
};

namespace connect_outcome {
// A step failed.
struct Failed {
    protocol::VpnError error;
};
// The route to the server, its interface or the rewrite for it failed; a
// reconnect takes it as "no network".
struct Unreachable {
    protocol::VpnError error;
};
struct Cancelled {};
struct Connected {
    ConnectedInfo info;
};
}  // namespace connect_outcome

using ConnectOutcome = std::variant<connect_outcome::Failed, connect_outcome::Unreachable,
                                    connect_outcome::Cancelled, connect_outcome::Connected>;

}  // namespace zolve::controller
