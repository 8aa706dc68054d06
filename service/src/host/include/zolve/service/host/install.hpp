#pragma once

#include <filesystem>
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

// The unit: started by systemd with `run`, ready when it says so, restarted
// 5 s after a failure, twice within a day at most, started at boot.
std::string unit_file_text(const std::filesystem::path& program);

// `program` quoted for ExecStart=: systemd's own quoting, with '%' and '$'
// doubled so no specifier or variable is expanded.
std::string quote_exec_path(std::string_view program);

struct InstallPaths {
    std::filesystem::path program;  // the running program file, as located
    std::filesystem::path program_files = std::string(kProgramFilesFolder);
};

// Refuses (changing nothing) a program outside the folder; then writes the
// unit (an existing one is rewritten in place), makes the accounts, reloads
// the manager and enables the unit, without starting it. Prints
// "installed zolve-vpn" on success.
Result<void> install_service(ServiceManager& manager, const InstallPaths& paths, std::ostream& out);

}  // namespace zolve::service::host
