#pragma once

#include <string_view>
#include <variant>

#include "zolve/protocol/vpn_error.hpp"
#include "zolve/protocol/vpn_status.hpp"

namespace zolve::protocol {

// What the service sends on its own to every client, one alternative per
// `type`. The error alternative is the VpnError itself, written flat.
namespace event {

struct Status {
    VpnStatus status = VpnStatus::Disconnected;
    friend bool operator==(const Status&, const Status&) = default;
};
// The service asks for a fresh engine configuration.
struct NeedsFreshConfig {
    friend bool operator==(const NeedsFreshConfig&, const NeedsFreshConfig&) = default;
};

}  // namespace event

using Event = std::variant<event::Status, VpnError, event::NeedsFreshConfig>;

std::string_view type_name(const Event& event);

}  // namespace zolve::protocol
