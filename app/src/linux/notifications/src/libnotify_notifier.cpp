#include "zolve/desktop_linux/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace zolve::desktop_linux {

namespace {

// libnotify keeps one process-wide proxy that it makes (and may drop again)
// on first use without a lock of its own, so its calls are serialised here.
// A server that never answers therefore also delays the notices after it,
// each on its own thread; nobody else waits.
std::mutex& libnotify_mutex() {
    static std::mutex mutex;
    return mutex;
}

void show_now(const LibnotifyNotifierOptions& options, const vpn::Notification& notification) {
    std::lock_guard lock(libnotify_mutex());
    if (!notify_is_initted() && !notify_init(options.app_name.c_str())) {
        options.report_failure("notify_init failed");
        return;
    }
    NotifyNotification* shown =
        notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(shown, &error)) {
        options.report_failure(error != nullptr ? error->message
                                                : "notify_notification_show failed");
    }
    g_clear_error(&error);
    g_object_unref(shown);
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(LibnotifyNotifierOptions options)
    : options_(std::make_shared<const LibnotifyNotifierOptions>(std::move(options))) {}

void LibnotifyNotifier::show(vpn::Notification notification) {
    try {
        std::thread([options = options_, notification = std::move(notification)] {
            show_now(*options, notification);
            if (options->finished) {
                options->finished();
            }
        }).detach();
    } catch (const std::exception& error) {
        options_->report_failure(error.what());
    }
}

}  // namespace zolve::desktop_linux
