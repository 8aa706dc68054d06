#include "zolve/shell/main_thread.hpp"

#include <glib.h>

namespace zolve::shell {

// Always an idle source of the default context, never a direct call:
// g_main_context_invoke would run the work on the calling thread whenever it
// can take the context, which it can between two turns of the GTK loop, so
// some work would run off the GTK thread and ahead of work queued before it.
void post_to_main_thread(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zolve::shell
