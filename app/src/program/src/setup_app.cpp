#include "zolve/program/setup_app.hpp"

#include "zolve/base/async/task.hpp"
#include "zolve/shell/main_window.hpp"
#include "zolve/vpn/reconnect_tracker.hpp"
#include "zolve/vpn/service_backend.hpp"
#include "zolve/vpn/vpn_event_forwarders.hpp"
#include "zolve/vpn/vpn_event_sinks.hpp"

namespace zolve::program {

using protocol::VpnStatus;
using StatusWatch = async::WatchReceiver<VpnStatus>;
using ReconnectingWatch = async::WatchReceiver<bool>;

Result<void> setup_app(shell::App& app, const SetupDeps& parts) {
    // The status watch (Disconnected), the error queue, the needs-config
    // queue and the sinks holding their senders.
    vpn::VpnEventChannels channels = vpn::make_vpn_event_channels();

    // No connection is opened here: the first VPN command opens it.
    auto backend = std::make_shared<vpn::ServiceBackend>(vpn::ServiceClientDeps{
        .connector = parts.connector,
        .sinks = channels.sinks,
        .remembered = nullptr,
        .time = parts.time,
    });
    app.state().manage(std::shared_ptr<vpn::VpnBackend>(backend));
    app.state().manage(channels.sinks->status.subscribe());

    const VpnStatus current = channels.sinks->status.borrow();
    auto tracker = std::make_shared<vpn::ReconnectTracker>(current);
    app.state().manage(tracker->reconnecting());

    // The App outlives the runtime's tasks (run_app shuts the runtime down
    // first), so the forwarders may hold it without owning it.
    std::shared_ptr<vpn::EventEmitter> emitter(&app, [](vpn::EventEmitter*) {});
    const vpn::ForwarderDeps forwarder_parts{tracker, emitter, parts.notifier};
    const async::Executor& runtime = app.options().runtime;
    async::spawn(runtime,
                 vpn::forward_status(std::move(channels.receivers.status), forwarder_parts))
        .detach();
    async::spawn(runtime,
                 vpn::forward_errors(std::move(channels.receivers.errors), forwarder_parts))
        .detach();
    async::spawn(runtime,
                 vpn::forward_needs_config(std::move(channels.receivers.fresh_config), emitter))
        .detach();

    const StatusWatch status = *app.state().find<StatusWatch>();
    const ReconnectingWatch reconnecting = *app.state().find<ReconnectingWatch>();
    if (auto built = parts.tray->build(app, status.borrow(), reconnecting.borrow()); !built) {
        return built;
    }
    parts.tray->start_status_task(app, status, reconnecting);

    const std::string script = parts.identity_script ? parts.identity_script(*parts.context) : "";
    auto window = shell::create_main_window(app, script);
    if (!window) {
        return std::unexpected(std::move(window.error()));
    }
    return ok();
}

}  // namespace zolve::program
