#pragma once

// Who may talk to the service: a user the user rule admits, running the
// desktop program installed directly in the service's own folder. The
// socket's peer is identified by the kernel (SO_PEERCRED), and its program
// file by /proc/<pid>/exe.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/service/pipe/user_admission.hpp"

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
    UserRule users;
};

// Nothing when the peer of the connected socket `fd` is an admitted user
// running the admitted program; otherwise why it is refused. The user is
// judged first: the program check alone is no boundary, since any user can
// start the desktop program and make it run code of their own.
std::optional<std::string> refusal_of(int fd, const AdmissionRule& rule);

}  // namespace zolve::service
