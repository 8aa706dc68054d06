#pragma once

#include <functional>

namespace zolve::shell {

// Runs work on the GTK thread, between its other events, in the order posted.
// Callable from any thread.
void post_to_main_thread(std::function<void()> work);

}  // namespace zolve::shell
