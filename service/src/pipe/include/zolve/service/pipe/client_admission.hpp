#pragma once

// Who may talk to the service: only the desktop program installed directly in
// the service's own folder. The socket's peer is identified by the kernel
// (SO_PEERCRED), and its program file by /proc/<pid>/exe.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zolve::service {

// The file name of the one program that is let in.
inline constexpr std::string_view kAdmittedProgram = "zolve-desktop";

// Whether `client_path` names the file `program` directly inside `folder`,
// compared piece by piece. A path holding "." or ".." cannot be compared and
// is refused. Letter case counts, as it does on the file system.
bool is_admitted_client(std::string_view folder, std::string_view client_path,
                        std::string_view program = kAdmittedProgram);

struct AdmissionRule {
    // The service's folder, already resolved to its final path.
    std::filesystem::path folder;
    std::string program = std::string(kAdmittedProgram);
};

// Nothing when the peer of the connected socket `fd` is the admitted program;
// otherwise why it is refused.
std::optional<std::string> refusal_of(int fd, const AdmissionRule& rule);

}  // namespace zolve::service
