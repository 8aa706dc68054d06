// The floor of the desktop program's footprint: one GTK window with a bare
// web view showing the same page from the same scheme and the same asset
// table, with the program's WebKit settings and nothing else (no bridge,
// tray, runtime, resolver or HTTP client). It writes the same start stages
// as the test build (start_probe.hpp) and ends on SIGTERM or SIGINT.
//   ZOLVE_TEST_DATA, ZOLVE_TEST_CACHE   the web view's folders
//   ZOLVE_TEST_NO_SANDBOX set: the web process runs without its sandbox
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "start_probe.hpp"
#include "web_view_policy.hpp"
#include "zolve/context/app_context.hpp"
#include "zolve/shell/main_window.hpp"
#include "zolve/shell/web_footprint.hpp"

namespace zolve::assets {
const EmbeddedTable& world_page();
}

namespace {

gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

int main() {
    using namespace zolve;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "cannot open a display\n";
        return 1;
    }
    auto context = context::generate_context(assets::world_page());
    if (!context) {
        std::cerr << context.error() << "\n";
        return 1;
    }
    const assets::AssetServer assets = context->asset_server();
    const std::string data = env_or("ZOLVE_TEST_DATA", g_get_user_data_dir());
    const std::string cache = env_or("ZOLVE_TEST_CACHE", g_get_user_cache_dir());
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(web, std::getenv("ZOLVE_TEST_NO_SANDBOX") == nullptr);
    shell::register_app_scheme(web, assets);
    shell::apply_web_footprint(web);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(shell::kMainWidth),
                                static_cast<int>(shell::kMainHeight));
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
    shell::apply_web_footprint(webkit_web_view_get_settings(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string url(shell::kMainPageUrl);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    program::attach_start_probe(GTK_WINDOW(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    gtk_main();
    g_object_unref(web);
    return 0;
}
