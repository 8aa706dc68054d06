/*
 * Implements the tracker's table. Each observe call takes the mutex, updates the reconnecting flag
 * (and, for statuses, the last status), publishes the flag and returns the notice, if any.
 */
#include "zolve/vpn/reconnect_tracker.hpp"

#include "zolve/protocol/vpn_error.hpp"

namespace zolve::vpn {

using protocol::VpnStatus;

ReconnectTracker::ReconnectTracker(VpnStatus current) : last_status_(current) {}

std::optional<ConnectionNotice> ReconnectTracker::observe(std::string_view error_code) {
    std::lock_guard lock(mutex_);
    std::optional<ConnectionNotice> notice;
    // Only the exact TUNNEL_DROPPED and RECONNECT_FAILED texts count; any other code leaves the
    // state as it was and gives no notice.
    if (error_code == protocol::error_code::kTunnelDropped) {
        if (!reconnecting_) {
            notice = ConnectionNotice::TunnelDropped;
        }
        reconnecting_ = true;
    } else if (error_code == protocol::error_code::kReconnectFailed) {
        reconnecting_ = false;
        notice = ConnectionNotice::ReconnectFailed;
    }
    // Sent after every observation, changed or not; the watch wakes receivers only when the value
    // differs.
    flag_.send(reconnecting_);
    return notice;
}

std::optional<ConnectionNotice> ReconnectTracker::observe(VpnStatus status) {
    std::lock_guard lock(mutex_);
    std::optional<ConnectionNotice> notice;
    switch (status) {
        case VpnStatus::Connected:
            // Error observations never touch last_status_, so when a drop arrives while Connected,
            // a further Connected gives no Reconnected notice; a Connecting in between makes it
            // give one.
            if (reconnecting_ && last_status_ != VpnStatus::Connected) {
                notice = ConnectionNotice::Reconnected;
            }
            reconnecting_ = false;
            break;
        case VpnStatus::Disconnected:
            reconnecting_ = false;
            break;
        case VpnStatus::Connecting:
        case VpnStatus::Disconnecting:
            break;
    }
    last_status_ = status;
    flag_.send(reconnecting_);
    return notice;
}

}  // namespace zolve::vpn
