/*
 * Turns the host's service states into systemd notification text and sends it on the notify
 * socket. notify_message builds the newline-separated assignments, and notify_systemd checks for
 * NOTIFY_SOCKET before passing the text to sd_notify. systemd_status_report wraps both into a
 * StatusReport callback that logs a send failure instead of returning it.
 */
#include "zolve/service/linux/host/service_status.hpp"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

using service::host::ServiceState;

namespace {

// One line of STATUS= text: the manager shows it as it is.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        // sd_notify reads each line as its own assignment, so a line break in the failure would
        // start a new field: "x:\nin use" becomes "x: in use".
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

std::string notify_message(ServiceState state, std::string_view failure) {
    switch (state) {
        case ServiceState::StartPending:
            return "STATUS=starting";
        case ServiceState::Running:
            return "READY=1\nSTATUS=running";
        case ServiceState::StopPending:
            return "STOPPING=1\nSTATUS=stopping";
        case ServiceState::Stopped:
            if (failure.empty()) {
                return "STATUS=stopped";
            }
            return fmt::format("STATUS=failed: {}\nEXIT_STATUS=1", one_line(failure));
    }
    // Reached only by a state value outside the listed enumerators.
    return "STATUS=stopped";
}

Result<void> notify_socket_present() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') {
        return fail("NOTIFY_SOCKET is not set: the run mode is started by systemd");
    }
    return ok();
}

Result<void> notify_systemd(std::string_view message) {
    if (auto present = notify_socket_present(); !present) {
        return present;
    }
    const std::string text(message);
    const int result = sd_notify(0, text.c_str());
    if (result < 0) {
        // sd_notify returns a negated errno, so it is negated back for strerror.
        return fail("sd_notify failed: {}", std::strerror(-result));
    }
    return ok();
}

service::host::StatusReport systemd_status_report() {
    return [](ServiceState state, std::string_view failure) {
        if (auto sent = notify_systemd(notify_message(state, failure)); !sent) {
            service::log::log_fmt("cannot report {} to the service manager: {}",
                                  service::host::name_of(state), sent.error());
        }
    };
}

}  // namespace zolve::platform_linux
