#include "zolve/shell/web_footprint.hpp"

namespace zolve::shell {

void apply_web_footprint(WebKitWebContext* context) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void apply_web_footprint(WebKitSettings* settings) {
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Without the compositor, WebKitWebDriver's screenshot waits for a frame
    // that only a change on the page brings; the tests' WebDriver session
    // (testing/webdriver_session.py) makes one while it takes the picture.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace zolve::shell
