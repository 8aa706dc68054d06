#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "zolve/base/result.hpp"

namespace zolve::shell {

// Makes `folder` and any missing parent with mode 0700 and closes a folder
// of ours left more open (whatever the umask or the mode of $HOME).
Result<void> make_private_folder(const std::filesystem::path& folder);

// Why `folder` is not private to this user, or nothing when it is: a folder
// (not a link to one) that this user owns, may enter and write, with mode
// 0700. The reason reads after the folder's name ("belongs to uid 0").
std::optional<std::string> private_folder_fault(const std::filesystem::path& folder);

}  // namespace zolve::shell
