#pragma once

#include <variant>

#include "zolve/service/platform/route_records.hpp"

namespace zolve::watch {

// What the system's notice socket says, before filtering and debouncing.
namespace raw_notice {
// Something about this link changed (or it was deleted).
struct Link {
    platform::InterfaceIndex index = 0;
    friend bool operator==(const Link&, const Link&) = default;
};
// An IPv4 route was added, changed or removed (or notices were lost).
struct Route {
    friend bool operator==(const Route&, const Route&) = default;
};
}  // namespace raw_notice

using RawNotice = std::variant<raw_notice::Link, raw_notice::Route>;

}  // namespace zolve::watch
