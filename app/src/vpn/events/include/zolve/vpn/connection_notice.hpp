#pragma once

// The three desktop notifications about a dropped tunnel.

#include <string_view>

#include "zolve/vpn/notifier.hpp"

namespace zolve::vpn {

enum class ConnectionNotice {
    TunnelDropped,
    Reconnected,
    ReconnectFailed,
};

inline constexpr std::string_view kNotificationTitle = "Zolve VPN";

// "Zolve VPN disconnected — reconnecting…", "Zolve VPN reconnected" or
// "Zolve VPN is off — couldn't reconnect" (U+2014 and U+2026).
std::string_view body_of(ConnectionNotice notice);

// Shows the notice under the title "Zolve VPN"; the notifier never makes the
// caller wait.
void show_connection_notice(Notifier& notifier, ConnectionNotice notice);

}  // namespace zolve::vpn
