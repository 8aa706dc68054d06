#pragma once

#include "zolve/base/result.hpp"

namespace zolve::shell {

// What the process settles before GLib, GTK or WebKit first read it, on the
// main thread (it changes the environment):
// - $XDG_RUNTIME_DIR names a folder private to this user (runtime_folder.hpp),
//   with one line on standard error when it was replaced.
// Fails only when no private runtime folder can be made. Running it again
// changes nothing.
Result<void> prepare_process_for_webkit();

}  // namespace zolve::shell
