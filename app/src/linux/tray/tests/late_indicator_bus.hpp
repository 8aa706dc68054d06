#pragma once

// Brings about AppIndicator's start-up race on demand: this test binary's
// g_bus_get stands in for GLib's, and once held back, the session bus that
// AppIndicator asks for for itself reaches it only after it has asked for
// its watcher's proxy without one. Other callers get GLib's g_bus_get.

namespace zolve::desktop_linux::late_indicator_bus {

// From now on, AppIndicator's own bus is held back.
void hold_back();

// Whether an indicator has asked for its watcher's proxy without a bus (the
// GLib critical the race makes; seen through a log handler this installs).
bool proxy_asked_without_bus();

}  // namespace zolve::desktop_linux::late_indicator_bus
