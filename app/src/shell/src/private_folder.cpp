/*
 * Makes folders closed to every other user and reports, as a short phrase, why an existing folder
 * is not such a folder.
 */
#include "zolve/shell/private_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolve::shell {

Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::filesystem::path walked;
    // Each component is made in turn from the first; EEXIST counts as success, so folders already
    // there, parents included, keep their own mode.
    for (const auto& part : folder) {
        walked /= part;
        if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot make the folder {}: {}", walked.string(), std::strerror(errno));
        }
    }
    // mkdir's mode is narrowed by the umask and an existing folder keeps its old mode, so only
    // this chmod brings the last folder to exactly 0700.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return fail("cannot make the folder {} private: {}", folder.string(), std::strerror(errno));
    }
    return ok();
}

std::optional<std::string> private_folder_fault(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow a final link, so a link to a good folder is reported as "is a link".
    if (::lstat(folder.c_str(), &info) != 0) {
        return fmt::format("cannot be read: {}", std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::string(S_ISLNK(info.st_mode) ? "is a link" : "is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return fmt::format("belongs to uid {}", info.st_uid);
    }
    if ((info.st_mode & 0777) != 0700) {
        return fmt::format("has mode {:04o}, not 0700", info.st_mode & 0777);
    }
    // Uses the effective ids, like the owner check above, so the answer matches what this process
    // may do in the folder.
    if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        return fmt::format("cannot be entered: {}", std::strerror(errno));
    }
    return std::nullopt;
}

}  // namespace zolve::shell
