/*
 * Builds the three event channels of the VPN client: a status watch starting at Disconnected and
 * two unbounded queues, for errors and for fresh-config requests. The senders go together into one
 * shared VpnEventSinks, returned beside the matching receivers.
 */
#include "zolve/vpn/vpn_event_sinks.hpp"

#include <utility>

namespace zolve::vpn {

VpnEventChannels make_vpn_event_channels() {
    auto [status, status_rx] = async::watch(protocol::VpnStatus::Disconnected);
    auto [errors, errors_rx] = async::unbounded_queue<protocol::VpnError>();
    auto [fresh, fresh_rx] = async::unbounded_queue<FreshConfigNeeded>();
    auto sinks = std::make_shared<VpnEventSinks>(
        VpnEventSinks{std::move(status), std::move(errors), std::move(fresh)});
    return {std::move(sinks),
            VpnEventReceivers{std::move(status_rx), std::move(errors_rx), std::move(fresh_rx)}};
}

}  // namespace zolve::vpn
