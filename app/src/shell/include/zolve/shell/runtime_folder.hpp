#pragma once

// WebKit's sandbox binds paths under the user's runtime folder into every
// web process; one that is not this user's (a $XDG_RUNTIME_DIR left by su,
// mode 0700 and another user's) ends the program at its first web view. A
// folder that does not serve is replaced by one of the program's own.

#include <filesystem>
#include <optional>
#include <string>

#include "zolve/base/result.hpp"

namespace zolve::shell {

struct RuntimeFolderChoice {
    std::filesystem::path folder;
    // Why the named folder was not taken, for one line on standard error;
    // nothing when it was taken.
    std::optional<std::string> replaced_because;
};

// The folder named by $XDG_RUNTIME_DIR (`named`; nothing when unset) when it
// is private to this user (private_folder_fault), else `own`, made 0700 and
// then checked the same way. Fails when `own` does not pass.
Result<RuntimeFolderChoice> choose_runtime_folder(const std::optional<std::string>& named,
                                                  const std::filesystem::path& own);

}  // namespace zolve::shell
