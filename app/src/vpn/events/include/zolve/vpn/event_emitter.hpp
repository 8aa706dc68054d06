#pragma once

// How the VPN bridge's events reach the page: the shell implements this seam
// over its web views.

#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::vpn {

namespace event_name {
inline constexpr std::string_view kStatus = "vpn://status";
inline constexpr std::string_view kError = "vpn://error";
inline constexpr std::string_view kNeedsConfig = "vpn://needs-config";
}  // namespace event_name

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;

    // Sends `event` with its payload (JSON text; "null" for none) to every web
    // view of the application. Called from any task of the runtime: it must
    // not block and must not touch GTK directly (hand the work to the main
    // loop instead). Events of one caller arrive in the order emitted. A
    // failure is returned; the forwarders ignore it.
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace zolve::vpn
