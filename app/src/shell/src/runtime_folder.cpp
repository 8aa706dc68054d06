#include "zolve/shell/runtime_folder.hpp"

#include <fmt/format.h>

#include "zolve/shell/private_folder.hpp"

namespace zolve::shell {

Result<RuntimeFolderChoice> choose_runtime_folder(const std::optional<std::string>& named,
                                                  const std::filesystem::path& own) {
    std::string why = "XDG_RUNTIME_DIR is not set";
    if (named && !named->empty()) {
        const auto fault = private_folder_fault(*named);
        if (!fault) {
            return RuntimeFolderChoice{*named, std::nullopt};
        }
        why = fmt::format("the runtime folder {} (XDG_RUNTIME_DIR) {}", *named, *fault);
    }
    // Under the user's cache, where only the user may make or replace it,
    // and checked once made, as the folder named above was.
    if (auto made = make_private_folder(own); !made) {
        return fail("{}, and {}", why, made.error());
    }
    if (const auto fault = private_folder_fault(own)) {
        return fail("{}, and the folder {} {}", why, own.string(), *fault);
    }
    return RuntimeFolderChoice{own, fmt::format("{}; using {} instead", why, own.string())};
}

}  // namespace zolve::shell
