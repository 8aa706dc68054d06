#include "zolve/shell/gio_opener.hpp"

#include <gio/gio.h>

namespace zolve::shell {

Result<void> GioOpener::open(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no default application";
        g_clear_error(&error);
        return fail(std::move(message));
    }
    return ok();
}

}  // namespace zolve::shell
