#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "zolve/service/host/service_manager.hpp"

namespace zolve::platform_linux {

struct SystemdManagerOptions {
    std::filesystem::path unit_folder = "/etc/systemd/system";
    // Whether systemd runs this machine (sd_booted: /run/systemd/system).
    std::function<bool()> systemd_running;
    std::string groupadd = "groupadd";
    std::string useradd = "useradd";
};

// The unit file in the unit folder, the accounts through groupadd and
// useradd, and systemd's manager over the system bus.
std::unique_ptr<service::host::ServiceManager> make_systemd_manager(
    SystemdManagerOptions options = {});

// The system user the engine runs as, and the group of the users whose
// desktop program may talk to the service.
inline constexpr std::string_view kEngineUser = "zolve-engine";
inline constexpr std::string_view kClientGroup = "zolve";

}  // namespace zolve::platform_linux
