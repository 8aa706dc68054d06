#pragma once

// Desktop notifications through libnotify (the freedesktop notification
// server on the session bus). libnotify's call is synchronous and a server
// that owns the name but never answers holds it for 25 s, so each
// notification is shown on a short-lived thread of its own: never on the
// GTK thread, and never on the runtime's blocking pool, which the runtime
// waits for at exit. The threads are detached; the program does not wait
// for them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zolve/vpn/notifier.hpp"

namespace zolve::desktop_linux {

struct LibnotifyNotifierOptions {
    // Given to notify_init by the first notifier of the process.
    std::string app_name = "Zolve VPN";
    // Where a failure is reported, from the notification's thread.
    std::function<void(std::string_view)> report_failure = vpn::log_notification_failure;
    // Called on the notification's thread once its call has ended, shown or
    // failed (after the report); may be empty.
    std::function<void()> finished;
};

class LibnotifyNotifier final : public vpn::Notifier {
  public:
    explicit LibnotifyNotifier(LibnotifyNotifierOptions options = {});
    void show(vpn::Notification notification) override;

  private:
    std::shared_ptr<const LibnotifyNotifierOptions> options_;
};

}  // namespace zolve::desktop_linux
