#pragma once

// What the service reports on its own, as the desktop side's three channels:
// the status (a watch that wakes only on a change), the errors for the user,
// and the service's requests for a fresh engine configuration.

#include <memory>

#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/protocol/vpn_error.hpp"
#include "zolve/protocol/vpn_status.hpp"

namespace zolve::vpn {

// The service asked for a fresh engine configuration.
struct FreshConfigNeeded {
    friend bool operator==(const FreshConfigNeeded&, const FreshConfigNeeded&) = default;
};

struct VpnEventSinks {
    async::WatchSender<protocol::VpnStatus> status;
    async::QueueSender<protocol::VpnError> errors;
    async::QueueSender<FreshConfigNeeded> fresh_config;
};

// The receiving ends; more status receivers come from `status.subscribe()`.
struct VpnEventReceivers {
    async::WatchReceiver<protocol::VpnStatus> status;
    async::QueueReceiver<protocol::VpnError> errors;
    async::QueueReceiver<FreshConfigNeeded> fresh_config;
};

struct VpnEventChannels {
    std::shared_ptr<VpnEventSinks> sinks;
    VpnEventReceivers receivers;
};

// The three channels; the status starts at Disconnected.
VpnEventChannels make_vpn_event_channels();

}  // namespace zolve::vpn
