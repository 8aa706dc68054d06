#pragma once

// The three long-lived tasks that carry what the service reports to the
// page: each status change as vpn://status {"status": name}, each error as
// vpn://error {"code", "severity", "message"} (in that order), each request
// for a fresh configuration as vpn://needs-config (payload null). The status
// and error forwarders feed the ReconnectTracker and show the notice it asks
// for. Emit failures are ignored; nothing stops a forwarder but the end of
// its channel.

#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/protocol/vpn_error.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/vpn/event_emitter.hpp"
#include "zolve/vpn/notifier.hpp"
#include "zolve/vpn/reconnect_tracker.hpp"
#include "zolve/vpn/vpn_event_sinks.hpp"

namespace zolve::vpn {

// The payloads, as compact JSON.
std::string status_payload_json(protocol::VpnStatus status);
std::string error_payload_json(const protocol::VpnError& error);

struct ForwarderDeps {
    std::shared_ptr<ReconnectTracker> tracker;
    std::shared_ptr<EventEmitter> emitter;
    std::shared_ptr<Notifier> notifier;
};

// Runs while the watch has a sender. The value current when `status` was
// made counts as seen, so the start-up Disconnected is never emitted; quick
// changes may be seen as one (only the latest value is read).
async::Awaitable<void> forward_status(async::WatchReceiver<protocol::VpnStatus> status,
                                      ForwarderDeps parts);

// Runs until the error queue closes.
async::Awaitable<void> forward_errors(async::QueueReceiver<protocol::VpnError> errors,
                                      ForwarderDeps parts);

// Runs until the needs-config queue closes.
async::Awaitable<void> forward_needs_config(async::QueueReceiver<FreshConfigNeeded> requests,
                                            std::shared_ptr<EventEmitter> emitter);

}  // namespace zolve::vpn
