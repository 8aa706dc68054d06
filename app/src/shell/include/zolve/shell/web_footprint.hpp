#pragma once

#include <webkit2/webkit2.h>

namespace zolve::shell {

// WebKit's settings for one page served from memory that never navigates
// away: no disk or memory cache of pages (the page is already in memory), no
// back/forward cache, and painting without the compositor, whose buffers
// and threads cost the web process about as much memory again as the page.
void apply_web_footprint(WebKitWebContext* context);
void apply_web_footprint(WebKitSettings* settings);

}  // namespace zolve::shell
