#pragma once

#include <webkit2/webkit2.h>

#include "zolve/assets/asset_server.hpp"
#include "zolve/shell/url_guard.hpp"
#include "zolve/shell/web_window.hpp"

namespace zolve::shell {

// Serves zolve://localhost/ from the assets (content type, and the security
// policy on HTML); any other host of the scheme fails.
void register_app_scheme(WebKitWebContext* context, const assets::AssetServer& assets);

// The guards and settings of one web view: navigations through
// on_navigation, new windows through on_new_window, responses used, browser
// keys and the context menu's navigation and inspect items removed, the
// camera granted only to our own page, every other permission denied.
void apply_view_policy(WebWindow& window, ExternalOpener& opener);

}  // namespace zolve::shell
