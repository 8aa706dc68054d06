#pragma once

// The tray as the status task sees it, and the task that redraws it whenever
// the VPN status or the reconnecting flag changes.

#include <memory>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/base/result.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/tray/tray_view.hpp"

namespace zolve::tray {

// The tray icon. Called from the runtime's tasks: an implementation hands
// the change to the main thread and may answer before it is applied.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual Result<void> set_image(TrayImage image) = 0;
    virtual Result<void> set_tooltip(std::string_view text) = 0;
};

// One item of the tray's menu, under the same rule.
class TrayMenuItem {
  public:
    virtual ~TrayMenuItem() = default;
    virtual Result<void> set_text(std::string_view text) = 0;
    virtual Result<void> set_enabled(bool enabled) = 0;
};

// Waits for a change of either watch, then draws the current values of both
// (several changes that arrive together are drawn once); every failure to
// draw is ignored. Ends when the sender of the watch that woke it is gone.
async::Awaitable<void> tray_status_task(std::shared_ptr<TrayIcon> icon,
                                        std::shared_ptr<TrayMenuItem> toggle,
                                        async::WatchReceiver<protocol::VpnStatus> status,
                                        async::WatchReceiver<bool> reconnecting);

}  // namespace zolve::tray
