#pragma once

#include <variant>

#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform {

namespace change_notice {
// An IPv4 interface changed and is not up now (or its state could not be read).
struct InterfaceDown {
    InterfaceIndex interface_index = 0;
    friend bool operator==(const InterfaceDown&, const InterfaceDown&) = default;
};
// IPv4 routes or links changed; one notice closes a burst of changes.
struct RouteChanged {
    friend bool operator==(const RouteChanged&, const RouteChanged&) = default;
};
}  // namespace change_notice

using ChangeNotice = std::variant<change_notice::InterfaceDown, change_notice::RouteChanged>;

// The network watch's verdict that a connection dropped.
enum class DropReason {
    TrafficStopped,
    AdapterDown,
    NetworkChanged,
};

}  // namespace zolve::platform
