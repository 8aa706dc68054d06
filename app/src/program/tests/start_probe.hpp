#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zolve::program {

// Writes the stages of a window's start to standard error, each as
// "<stage>: <ns>" (CLOCK_REALTIME), for the start-up benchmarks:
//   window mapped   the window is mapped on the X server
//   first paint     the first frame painted after the page's load finished
//   first text      the page's first contentful paint
//   page ready      the first frame with a settled screen: the home screen,
//                   the sign-in choices or form, the first run's language
//                   step, or the start-up failure screen
// Attach before the main loop first runs; the page sees nothing of it (its script
// runs in a world of its own).
void attach_start_probe(GtkWindow* window, WebKitWebView* view);

}  // namespace zolve::program
