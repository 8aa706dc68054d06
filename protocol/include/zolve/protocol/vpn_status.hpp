#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolve::protocol {

// The connection state, written on the pipe as its name.
enum class VpnStatus : std::uint8_t {
    Connecting = 0,
    Connected = 1,
    Disconnecting = 2,
    Disconnected = 3,
};

// "Connecting", "Connected", "Disconnecting" or "Disconnected".
std::string_view name_of(VpnStatus status);
// The state with exactly that name; nullopt for any other text.
std::optional<VpnStatus> vpn_status_from_name(std::string_view name);

}  // namespace zolve::protocol
