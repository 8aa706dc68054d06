#pragma once

// The setup hook: run once on the main thread while the application is being
// built, before the event loop. It wires the VPN bridge into the
// application (channels, the ServiceBackend as the VpnBackend, the three
// forwarders), builds the tray from the status read then, starts the tray's
// status task, and creates the main window with the identity script.

#include <functional>
#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/context/app_context.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/shell/app.hpp"
#include "zolve/vpn/notifier.hpp"
#include "zolve/vpn/service_connector.hpp"

namespace zolve::program {

// What setup needs of the tray: build it from the two values read at that
// moment (a failure ends start-up), then start the task that redraws it
// whenever either watch changes. Its Open item calls show_main_window, Quit
// calls request_quit and the toggle sends tray://toggle-vpn to the page.
class TraySetup {
  public:
    virtual ~TraySetup() = default;
    virtual Result<void> build(shell::App& app, protocol::VpnStatus status, bool reconnecting) = 0;
    virtual void start_status_task(shell::App& app,
                                   async::WatchReceiver<protocol::VpnStatus> status,
                                   async::WatchReceiver<bool> reconnecting) = 0;
};

// A program without a tray (where no tray facility is linked in).
class NoTray final : public TraySetup {
  public:
    Result<void> build(shell::App&, protocol::VpnStatus, bool) override { return ok(); }
    void start_status_task(shell::App&, async::WatchReceiver<protocol::VpnStatus>,
                           async::WatchReceiver<bool>) override {}
};

struct SetupDeps {
    const context::AppContext* context = nullptr;
    std::shared_ptr<vpn::ServiceConnector> connector;
    std::shared_ptr<vpn::Notifier> notifier;
    std::shared_ptr<time::TimeSource> time;
    std::shared_ptr<TraySetup> tray;
    // The identity object and storage key as the script the main window runs
    // before the page's scripts; never fails (its fallbacks are its own).
    std::function<std::string(const context::AppContext&)> identity_script;
};

// Adds to the application state, in this order: the VpnBackend (a shared
// handle of the ServiceBackend), an async::WatchReceiver<protocol::VpnStatus>
// and an async::WatchReceiver<bool> (the reconnecting flag). Fails only when
// the tray or the main window cannot be built. Opens no connection to the
// service.
Result<void> setup_app(shell::App& app, const SetupDeps& parts);

}  // namespace zolve::program
