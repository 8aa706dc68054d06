#pragma once

#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/service/host/session.hpp"

namespace zolve::platform_linux {

// The sd_notify message for a state: STATUS= always, READY=1 when running,
// STOPPING=1 when stopping, and the failure with EXIT_STATUS=1 when a failed
// session stopped.
std::string notify_message(service::host::ServiceState state, std::string_view failure);

// Sends one message on systemd's notify socket (NOTIFY_SOCKET).
Result<void> notify_systemd(std::string_view message);

// Whether the process was started by systemd with a notify socket; the cause
// when it was not.
Result<void> notify_socket_present();

// The run mode's StatusReport: a failed report is logged and otherwise ignored.
service::host::StatusReport systemd_status_report();

}  // namespace zolve::platform_linux
