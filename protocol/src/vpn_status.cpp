/*
 * Converts VpnStatus to and from its wire names through one table, so both directions agree. Each
 * lookup is a linear scan of the four entries, and names match case-sensitively.
 */
#include "zolve/protocol/vpn_status.hpp"

#include <array>
#include <utility>

namespace zolve::protocol {

namespace {

constexpr std::array<std::pair<VpnStatus, std::string_view>, 4> kNames{{
    {VpnStatus::Connecting, "Connecting"},
    {VpnStatus::Connected, "Connected"},
    {VpnStatus::Disconnecting, "Disconnecting"},
    {VpnStatus::Disconnected, "Disconnected"},
}};

}  // namespace

std::string_view name_of(VpnStatus status) {
    for (const auto& [value, name] : kNames) {
        if (value == status) {
            return name;
        }
    }
    // Reached only for a value missing from kNames, which then reads as "Disconnected".
    return "Disconnected";
}

std::optional<VpnStatus> vpn_status_from_name(std::string_view name) {
    for (const auto& [value, known] : kNames) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace zolve::protocol
