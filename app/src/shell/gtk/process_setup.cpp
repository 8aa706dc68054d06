#include "zolve/shell/process_setup.hpp"

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "zolve/shell/app.hpp"
#include "zolve/shell/runtime_folder.hpp"

namespace zolve::shell {

Result<void> prepare_process_for_webkit() {
    const char* named = std::getenv("XDG_RUNTIME_DIR");
    auto chosen = choose_runtime_folder(
        named ? std::optional<std::string>(named) : std::nullopt,
        std::filesystem::path(g_get_user_cache_dir()) / kDataFolderName / "runtime");
    if (!chosen) {
        return fail("cannot make a runtime folder: {}", chosen.error());
    }
    if (chosen->replaced_because) {
        setenv("XDG_RUNTIME_DIR", chosen->folder.c_str(), 1);
        std::cerr << (*chosen->replaced_because + '\n') << std::flush;
    }
    return ok();
}

}  // namespace zolve::shell
