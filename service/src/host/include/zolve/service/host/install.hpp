#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/service/host/service_manager.hpp"

namespace zolve::service::host {

// Where the service must be installed.
inline constexpr std::string_view kProgramFilesFolder = "/opt";

// Whether `program` lies inside `folder`, both resolved: no part is "." or
// "..", trailing '/' characters do not count, letter case does, and the
// program's path continues the folder's with a '/' and at least one more
// character (so neither "/opt" itself nor "/opt-extra/..." lies inside "/opt").
bool lies_inside(std::string_view folder, std::string_view program);

// The descriptors the unit allows the service and its children.
inline constexpr unsigned kDescriptorLimit = 65536;

// The unit: started by systemd with `run`, ready when it says so, restarted
// 5 s after a failure, started at boot, with the state folder /var/lib/zolve.
std::string unit_file_text(const std::filesystem::path& program);

// The first character of `path` that ExecStart= cannot carry as written
// ('$', '"', '\' or a control character), if any.
std::optional<char> unit_unsafe_character(std::string_view path);

// `program` quoted for ExecStart=, with '%' doubled so no specifier is
// expanded; `program` holds no unsafe character.
std::string quote_exec_path(std::string_view program);

struct InstallPaths {
    std::filesystem::path program;  // the running program file, as located
    std::filesystem::path program_files = std::string(kProgramFilesFolder);
};

// Refuses (changing nothing) a program outside the folder or with a path
// the unit cannot carry; then reaches the manager, writes the unit (an
// existing one is rewritten in place), makes the accounts, reloads the
// manager and enables the unit, without starting it. Prints
// "installed zolve-vpn" on success.
Result<void> install_service(ServiceManager& manager, const InstallPaths& paths, std::ostream& out);

}  // namespace zolve::service::host
