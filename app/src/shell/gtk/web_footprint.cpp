#include "zolve/shell/web_footprint.hpp"

namespace zolve::shell {

void apply_web_footprint(WebKitWebContext* context) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void apply_web_footprint(WebKitSettings* settings) {
    // Hardware acceleration stays at WebKit's default: with the policy
    // "never", a snapshot of the view (what WebDriver's screenshot takes)
    // sometimes never finished on a loaded machine, and the program then
    // crashed in WebKit as it closed.
    webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace zolve::shell
