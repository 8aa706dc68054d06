#pragma once

#include <sys/types.h>

#include <optional>

#include "zolve/base/result.hpp"

namespace zolve::shell {

// What the process settles before GLib, GTK or WebKit first read it, on the
// main thread (it changes the environment and the umask):
// - WEBKIT_INSPECTOR_* are removed: with one set, WebKit offers the page for
//   remote inspection over loopback TCP, which any local user can reach.
//   With `automation` (a test build that WebKitWebDriver started with
//   --automation), WEBKIT_INSPECTOR_SERVER stays: it is where the driver
//   talks to the program;
// - the umask becomes 077 for the whole process: WebKit's network and web
//   processes inherit it and create the page's storage (local storage, HSTS,
//   their subfolders) with it, at any time of the run. Every file the
//   program makes itself is for this user alone too; programs started for
//   the user (a link's browser) get the user's umask back (user_umask);
// - $XDG_RUNTIME_DIR names a folder private to this user (runtime_folder.hpp),
//   with one line on standard error when it was replaced.
// Fails only when no private runtime folder can be made. Running it again
// changes nothing.
Result<void> prepare_process_for_webkit(bool automation);

// The umask the process had before prepare_process_for_webkit first ran;
// nothing before that.
std::optional<mode_t> user_umask();

}  // namespace zolve::shell
