#pragma once

#include "zolve/program/setup_app.hpp"
#include "zolve/tray/tray_status_task.hpp"

namespace zolve::program {

// The program's tray: the AppIndicator tray with the program's actions, its
// status task on the application's runtime. The tray stays until this and
// the task are gone.
class ProgramTray final : public TraySetup {
  public:
    Result<void> build(shell::App& app, protocol::VpnStatus status, bool reconnecting) override;
    void start_status_task(shell::App& app, async::WatchReceiver<protocol::VpnStatus> status,
                           async::WatchReceiver<bool> reconnecting) override;

  private:
    std::shared_ptr<tray::TrayIcon> icon_;
    std::shared_ptr<tray::TrayMenuItem> toggle_;
};

}  // namespace zolve::program
