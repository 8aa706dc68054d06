/*
 * Checks ReconnectTracker row by row against the table in its header, and checks the fixed notice
 * texts. The last status is private, so it is read back through behaviour: a drop followed by
 * Connected gives Reconnected exactly when the last status was not Connected. Each row builds a
 * fresh tracker and brings it to the row's starting state. It then makes one observation and
 * compares the notice, the flag, whether the flag woke and the last status.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zolve/vpn/reconnect_tracker.hpp"

namespace zolve::vpn {
namespace {

using protocol::VpnStatus;

using Observation = std::variant<std::string, VpnStatus>;

// Sends a string to the error-code overload and a status to the status overload.
std::optional<ConnectionNotice> observe(ReconnectTracker& tracker, const Observation& seen) {
    return std::visit([&tracker](const auto& value) { return tracker.observe(value); }, seen);
}

// What the tracker holds for last_status, told by its behaviour: while
// reconnecting, Connected is a reconnect exactly when the last status was
// not Connected.
bool last_status_was_connected(ReconnectTracker& tracker) {
    (void)tracker.observe("TUNNEL_DROPPED");
    // The probe changes the tracker, leaving it not reconnecting with last status Connected, so it
    // can only be the last check made on a tracker.
    return tracker.observe(VpnStatus::Connected) != ConnectionNotice::Reconnected;
}

// connected_after records only whether the last status ends as Connected, since that is all the
// probe can tell.
struct Row {
    std::string name;
    bool reconnecting_before;
    VpnStatus last_status_before;
    Observation observation;
    bool reconnecting_after;
    bool connected_after;  // last_status afterwards is Connected
    std::optional<ConnectionNotice> notice;
};

TEST(ReconnectTracker, FollowsItsTable) {
    const auto dropped = std::string("TUNNEL_DROPPED");
    const auto failed = std::string("RECONNECT_FAILED");
    const std::vector<Row> rows{
        {"drop", false, VpnStatus::Connected, dropped, true, true, ConnectionNotice::TunnelDropped},
        {"second drop", true, VpnStatus::Connected, dropped, true, true, std::nullopt},
        {"drop while disconnected", false, VpnStatus::Disconnected, dropped, true, false,
         ConnectionNotice::TunnelDropped},
        {"give-up while reconnecting", true, VpnStatus::Connecting, failed, false, false,
         ConnectionNotice::ReconnectFailed},
        {"give-up while not reconnecting", false, VpnStatus::Connected, failed, false, true,
         ConnectionNotice::ReconnectFailed},
        {"other code", true, VpnStatus::Connecting, std::string("ROUTE_FAILED"), true, false,
         std::nullopt},
        {"service unavailable", false, VpnStatus::Disconnected,
         std::string("VPN_SERVICE_UNAVAILABLE"), false, false, std::nullopt},
        {"code in another case", false, VpnStatus::Connected, std::string("tunnel_dropped"), false,
         true, std::nullopt},
        {"code with a suffix", false, VpnStatus::Connected, std::string("TUNNEL_DROPPED "), false,
         true, std::nullopt},
        {"reconnected", true, VpnStatus::Connecting, VpnStatus::Connected, false, true,
         ConnectionNotice::Reconnected},
        {"connected again while reconnecting", true, VpnStatus::Connected, VpnStatus::Connected,
         false, true, std::nullopt},
        {"connected after a normal start", false, VpnStatus::Connecting, VpnStatus::Connected,
         false, true, std::nullopt},
        {"disconnected while reconnecting", true, VpnStatus::Connecting, VpnStatus::Disconnected,
         false, false, std::nullopt},
        {"disconnected", false, VpnStatus::Connected, VpnStatus::Disconnected, false, false,
         std::nullopt},
        {"connecting while reconnecting", true, VpnStatus::Connected, VpnStatus::Connecting, true,
         false, std::nullopt},
        {"disconnecting", false, VpnStatus::Connected, VpnStatus::Disconnecting, false, false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A default tracker starts Disconnected and not reconnecting.
        ReconnectTracker tracker;
        (void)tracker.observe(row.last_status_before);
        if (row.reconnecting_before) {
            (void)tracker.observe("TUNNEL_DROPPED");
        }
        // Subscribed after the set-up, so has_changed below reflects only the row's own
        // observation.
        auto flag = tracker.reconnecting();
        ASSERT_EQ(flag.borrow(), row.reconnecting_before);

        // E.g. the second-drop row: reconnecting with last status Connected, so TUNNEL_DROPPED
        // gives no notice and the flag stays true without waking anyone.
        EXPECT_EQ(observe(tracker, row.observation), row.notice);
        EXPECT_EQ(flag.borrow(), row.reconnecting_after);
        // The flag wakes its receivers only when it changes.
        EXPECT_EQ(flag.has_changed(), row.reconnecting_before != row.reconnecting_after);
        EXPECT_EQ(last_status_was_connected(tracker), row.connected_after);
    }
}

// A default tracker counts as last Disconnected, so the probe yields Reconnected and reads false;
// one made with Connected reads true.
TEST(ReconnectTracker, StartsFromTheStatusItIsGiven) {
    ReconnectTracker fresh;
    EXPECT_FALSE(fresh.reconnecting().borrow());
    EXPECT_FALSE(last_status_was_connected(fresh));
    ReconnectTracker connected(VpnStatus::Connected);
    EXPECT_TRUE(last_status_was_connected(connected));
}

// The expected bodies are spelled as escaped bytes, so the check pins the exact bytes body_of
// returns.
TEST(ConnectionNotice, TextsAreExact) {
    EXPECT_EQ(body_of(ConnectionNotice::TunnelDropped),
              "Zolve VPN disconnected \xE2\x80\x94 reconnecting\xE2\x80\xA6");
    EXPECT_EQ(body_of(ConnectionNotice::Reconnected), "Zolve VPN reconnected");
    EXPECT_EQ(body_of(ConnectionNotice::ReconnectFailed),
              "Zolve VPN is off \xE2\x80\x94 couldn't reconnect");
    EXPECT_EQ(kNotificationTitle, "Zolve VPN");
}

}  // namespace
}  // namespace zolve::vpn
