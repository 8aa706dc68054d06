/*
 * Maps each ConnectionNotice to its fixed body text, pairs it with the shared title for the
 * notifier, and prints notification failures to standard error.
 */
#include "zolve/vpn/connection_notice.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace zolve::vpn {

std::string_view body_of(ConnectionNotice notice) {
    switch (notice) {
        case ConnectionNotice::TunnelDropped:
            return "Zolve VPN disconnected \u2014 reconnecting\u2026";
        case ConnectionNotice::Reconnected:
            return "Zolve VPN reconnected";
        case ConnectionNotice::ReconnectFailed:
            return "Zolve VPN is off \u2014 couldn't reconnect";
    }
    // Reached only for a value outside the three enumerators, which then gets the reconnected
    // text.
    return "Zolve VPN reconnected";
}

void show_connection_notice(Notifier& notifier, ConnectionNotice notice) {
    notifier.show(Notification{std::string(kNotificationTitle), std::string(body_of(notice))});
}

void log_notification_failure(std::string_view cause) {
    fmt::print(stderr, "could not show a notification: {}\n", cause);
}

}  // namespace zolve::vpn
