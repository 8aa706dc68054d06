#pragma once

// Where the two programs meet: the service listens on the socket and writes
// the pid file; the desktop program opens the one and checks the other. Both
// live in a folder that belongs to root.

#include <string_view>

namespace zolve::protocol {

inline constexpr std::string_view kServiceSocketPath = "/run/zolve/zolve-vpn.sock";
// Written by the service where no systemd runs.
inline constexpr std::string_view kServicePidFilePath = "/run/zolve/zolve-service.pid";

}  // namespace zolve::protocol
