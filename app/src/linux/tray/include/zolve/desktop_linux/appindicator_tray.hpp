#pragma once

// The tray over AppIndicator (Ayatana): a StatusNotifierItem with its menu
// exported over dbusmenu, or, without a StatusNotifier host, an XEmbed icon.
// What AppIndicator does not offer, and what stands in:
// - no tooltip: the tooltip's text becomes the indicator's title (hosts show
//   it on hover or in their lists);
// - no left-click signal: "Open" stays the first item and is also the
//   middle-click target, and the host opens the menu on a click;
// - icons by file only: the three images are written to a folder of their
//   own (mode 0700) under $XDG_RUNTIME_DIR, removed with the tray.
// No host at all is no error: the indicator waits for one.
// AppIndicator 0.5.9x gets its session-bus connection and starts watching the
// StatusNotifier watcher's name at the same moment; when the name's owner is
// reported first, it asks for its proxy of the watcher without a connection
// (GLib's "g_dbus_proxy_new: assertion" critical), so its item never
// registers for the life of the process. A while after start, an item that is
// still not connected is registered with the watcher by this tray instead.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "zolve/base/result.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/tray/tray_handlers.hpp"
#include "zolve/tray/tray_status_task.hpp"

namespace zolve::desktop_linux {

// The indicator's id on the bus, and the object path AppIndicator exports its
// item at, which ends with it.
inline constexpr std::string_view kIndicatorId = "zolve";
inline constexpr std::string_view kIndicatorItemPath = "/org/ayatana/NotificationItem/zolve";

struct BuiltTray {
    std::shared_ptr<tray::TrayIcon> icon;
    std::shared_ptr<tray::TrayMenuItem> toggle;
};

struct AppIndicatorTrayOptions {
    // Where the icons' folder is made; empty: the user's runtime folder.
    std::filesystem::path runtime_folder;
    // How long after start an item that is not connected to a watcher is
    // registered with it by hand (see above).
    std::chrono::milliseconds registration_check = std::chrono::seconds(2);
};

// On the GTK thread, once GTK is initialised: the three items, the menu and
// the indicator, drawn for `status` and `reconnecting`, with the handlers of
// tray_handlers.hpp. Fails when the icons cannot be written. The tray lives
// until both returned handles are gone; their calls may come from any thread
// and are applied on the GTK thread.
Result<BuiltTray> build_tray(tray::TrayActions actions, protocol::VpnStatus status,
                             bool reconnecting, AppIndicatorTrayOptions options = {});

}  // namespace zolve::desktop_linux
