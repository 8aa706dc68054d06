#pragma once

// Follows whether the service is busy reconnecting a dropped tunnel, from
// the errors and statuses the forwarders see. It keeps the reconnecting flag
// the tray shows and decides which notice, if any, the user gets:
//
// clang-format off
//  observation               condition                         flag   last_status   notice
//  TUNNEL_DROPPED            not reconnecting                  true   -             TunnelDropped
//  TUNNEL_DROPPED            reconnecting                      true   -             -
//  RECONNECT_FAILED          any                               false  -             ReconnectFailed
//  other code                any                               -      -             -
//  Connected                 reconnecting, last not Connected  false  Connected     Reconnected
//  Connected                 otherwise                         false  Connected     -
//  Disconnected              any                               false  Disconnected  -
//  Connecting/Disconnecting  any                               -      the status    -
// clang-format on
//
// "flag" is the reconnecting flag; "-" leaves a value as it was, or gives no
// notice.
// Codes are compared as whole texts. Each observation is whole under one
// mutex, which also covers the flag's update.

#include <mutex>
#include <optional>
#include <string_view>

#include "zolve/base/async/watch.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/vpn/connection_notice.hpp"

namespace zolve::vpn {

class ReconnectTracker {
  public:
    // `current` is the status watch's value when the tracker is made.
    explicit ReconnectTracker(protocol::VpnStatus current = protocol::VpnStatus::Disconnected);

    std::optional<ConnectionNotice> observe(std::string_view error_code);
    std::optional<ConnectionNotice> observe(protocol::VpnStatus status);

    // The reconnecting flag (false at start); it wakes only on a change.
    async::WatchReceiver<bool> reconnecting() const { return flag_.subscribe(); }

  private:
    std::mutex mutex_;
    bool reconnecting_ = false;
    protocol::VpnStatus last_status_;
    async::WatchSender<bool> flag_{false};
};

}  // namespace zolve::vpn
