#include "zolve/shell/gio_opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "zolve/shell/process_setup.hpp"

namespace zolve::shell {

namespace {

using AppInfo = std::unique_ptr<GAppInfo, decltype(&g_object_unref)>;

// Runs in the launched child, after fork and before exec: only
// async-signal-safe calls here (umask is one).
void take_user_umask(gpointer mask) {
    ::umask(*static_cast<const mode_t*>(mask));
}

// The handler g_app_info_launch_default_for_uri would pick: the default for
// the URI's scheme, else the default for what the URI names.
AppInfo default_handler(const std::string& uri) {
    GAppInfo* handler = nullptr;
    if (char* scheme = g_uri_parse_scheme(uri.c_str())) {
        if (scheme[0] != '\0') {
            handler = g_app_info_get_default_for_uri_scheme(scheme);
        }
        g_free(scheme);
    }
    if (handler == nullptr) {
        GFile* file = g_file_new_for_uri(uri.c_str());
        handler = g_file_query_default_handler(file, nullptr, nullptr);
        g_object_unref(file);
    }
    return {handler, &g_object_unref};
}

}  // namespace

Result<void> GioOpener::open(const std::string& uri) {
    GError* error = nullptr;
    gboolean launched = FALSE;
    const AppInfo handler = default_handler(uri);
    const std::optional<mode_t> user = user_umask();
    GList uris{};
    uris.data = const_cast<char*>(uri.c_str());
    if (handler == nullptr) {
        // GIO's own call finds none either and gives its reason, or asks the
        // desktop portal where it uses one (the portal starts the handler).
        launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    } else if (user && G_IS_DESKTOP_APP_INFO(handler.get())) {
        // The handler (a browser, a mail program) is the user's own program:
        // it gets the user's umask, not the web views' 077. Only the child
        // takes it; the umask is the whole process's, and a thread or a
        // WebKit process starting meanwhile must still get 077.
        // G_SPAWN_SEARCH_PATH is what g_app_info_launch_uris spawns with.
        mode_t mask = *user;
        launched = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
            &take_user_umask, &mask, nullptr, nullptr, &error);
    } else {
        launched = g_app_info_launch_uris(handler.get(), &uris, nullptr, &error);
    }
    if (!launched) {
        std::string message = error ? error->message : "no default application";
        g_clear_error(&error);
        return fail(std::move(message));
    }
    return ok();
}

}  // namespace zolve::shell
