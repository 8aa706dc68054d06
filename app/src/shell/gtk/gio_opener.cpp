#include "zolve/shell/gio_opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include "zolve/shell/process_setup.hpp"

namespace zolve::shell {

Result<void> GioOpener::open(const std::string& uri) {
    // The handler GIO may start here (a browser, a mail program) is the
    // user's own program: it gets the user's umask, not the web views' 077.
    // The whole process has it for that moment; the page's storage is
    // written by WebKit's own processes, which keep 077.
    const std::optional<mode_t> user = user_umask();
    const mode_t ours = user ? ::umask(*user) : 0;
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (user) {
        ::umask(ours);
    }
    if (!launched) {
        std::string message = error ? error->message : "no default application";
        g_clear_error(&error);
        return fail(std::move(message));
    }
    return ok();
}

}  // namespace zolve::shell
