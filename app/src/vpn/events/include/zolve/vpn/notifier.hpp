#pragma once

// Desktop notifications: the Linux form lives in app/src/linux/.

#include <string>
#include <string_view>

namespace zolve::vpn {

struct Notification {
    std::string title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
};

class Notifier {
  public:
    virtual ~Notifier() = default;

    // Shows the notification without making the caller wait for the system:
    // returns at once, from any thread. A failure, now or later, is reported
    // by the implementation itself with log_notification_failure.
    virtual void show(Notification notification) = 0;
};

// "could not show a notification: " and the cause, on standard error.
void log_notification_failure(std::string_view cause);

}  // namespace zolve::vpn
