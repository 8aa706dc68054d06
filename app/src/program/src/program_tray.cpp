/*
 * Builds the AppIndicator tray with the program's actions and keeps its icon and toggle item. It
 * then runs the status task that redraws them on the application's runtime. build must come first,
 * because start_status_task passes on the pointers that build stored, and they stay empty until
 * then.
 */
#include "program_tray.hpp"

#include "zolve/base/async/task.hpp"
#include "zolve/desktop_linux/appindicator_tray.hpp"
#include "zolve/program/run_app.hpp"

namespace zolve::program {

Result<void> ProgramTray::build(shell::App& app, protocol::VpnStatus status, bool reconnecting) {
    auto built = desktop_linux::build_tray(tray_actions(app), status, reconnecting);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    icon_ = std::move(built->icon);
    toggle_ = std::move(built->toggle);
    return ok();
}

void ProgramTray::start_status_task(shell::App& app,
                                    async::WatchReceiver<protocol::VpnStatus> status,
                                    async::WatchReceiver<bool> reconnecting) {
    async::spawn(app.options().runtime,
                 tray::tray_status_task(icon_, toggle_, std::move(status), std::move(reconnecting)))
        .detach();
}

}  // namespace zolve::program
