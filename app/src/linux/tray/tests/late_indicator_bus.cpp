/*
 * Makes AppIndicator's start-up race happen on demand by standing in for g_bus_get. After
 * hold_back, a bus request whose callback lives in libayatana-appindicator still goes to GLib, but
 * its result waits on the main loop. It reaches that callback only once a g_dbus_proxy_new
 * critical has been logged, or after 1000 polls. Other calls, and all calls before hold_back, pass
 * straight through.
 */
#include "late_indicator_bus.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <atomic>
#include <string_view>

namespace zolve::desktop_linux::late_indicator_bus {

namespace {

std::atomic<bool> holding{false};
// Set by the log handler and read on every poll of a held bus, so it must be set before the held
// request is delivered.
std::atomic<bool> asked_without_bus{false};

// The longest a held-back bus waits for the proxy to be asked for.
constexpr int kHoldLimitMs = 10000;
constexpr int kPollMs = 10;

// The caller is identified by the shared object that dladdr reports as holding the callback's
// code.
bool from_appindicator(GAsyncReadyCallback callback) {
    Dl_info info{};
    return ::dladdr(reinterpret_cast<void*>(callback), &info) != 0 && info.dli_fname != nullptr &&
           std::string_view(info.dli_fname).find("libayatana-appindicator") !=
               std::string_view::npos;
}

struct HeldBus {
    GAsyncReadyCallback callback;
    gpointer user_data;
    GAsyncResult* result = nullptr;
    int waited_ms = 0;
};

gboolean deliver_once_asked(gpointer data) {
    auto* held = static_cast<HeldBus*>(data);
    // This counts polls rather than clock time, so late timers only stretch the wait.
    if (!asked_without_bus && held->waited_ms < kHoldLimitMs) {
        held->waited_ms += kPollMs;
        return G_SOURCE_CONTINUE;
    }
    // The original callback gets the result that GLib made, so its finish call sees the real
    // outcome.
    held->callback(nullptr, held->result, held->user_data);
    g_object_unref(held->result);
    delete held;
    return G_SOURCE_REMOVE;
}

void on_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message != nullptr &&
        std::string_view(message).starts_with("g_dbus_proxy_new: assertion")) {
        asked_without_bus = true;
    }
    // The message is passed on so that the critical is still logged.
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void hold_back() {
    g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, on_critical, nullptr);
    holding = true;
}

bool proxy_asked_without_bus() {
    return asked_without_bus;
}

}  // namespace zolve::desktop_linux::late_indicator_bus

// Exported from the test binary (see its link options), so that the shared
// libraries' calls of g_bus_get come here.
extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable,
                          GAsyncReadyCallback callback, gpointer user_data) {
    using namespace zolve::desktop_linux::late_indicator_bus;
    using GBusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    // RTLD_NEXT skips this definition, so the lookup finds GLib's g_bus_get. It is looked up once,
    // on the first call.
    static const auto glib_bus_get = reinterpret_cast<GBusGet>(::dlsym(RTLD_NEXT, "g_bus_get"));
    if (!holding || !from_appindicator(callback)) {
        glib_bus_get(bus_type, cancellable, callback, user_data);
        return;
    }
    glib_bus_get(
        bus_type, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* held = static_cast<HeldBus*>(data);
            // The extra reference keeps the result alive past this callback until the delayed
            // delivery unrefs it.
            held->result = G_ASYNC_RESULT(g_object_ref(result));
            g_timeout_add(kPollMs, deliver_once_asked, held);
        },
        new HeldBus{callback, user_data});
}
