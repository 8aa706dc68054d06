#pragma once

#include "zolve/base/result.hpp"

namespace zolve::shell {

// What the process settles before GLib, GTK or WebKit first read it, on the
// main thread (it changes the environment):
// - WEBKIT_INSPECTOR_* are removed: with one set, WebKit offers the page for
//   remote inspection over loopback TCP, which any local user can reach.
//   With `automation` (a test build that WebKitWebDriver started with
//   --automation), WEBKIT_INSPECTOR_SERVER stays: it is where the driver
//   talks to the program;
// - $XDG_RUNTIME_DIR names a folder private to this user (runtime_folder.hpp),
//   with one line on standard error when it was replaced.
// Fails only when no private runtime folder can be made. Running it again
// changes nothing.
Result<void> prepare_process_for_webkit(bool automation);

}  // namespace zolve::shell
