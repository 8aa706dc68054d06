/*
 * Prepares the process before WebKit starts. It drops WEBKIT_INSPECTOR_ variables and sets the
 * umask to 077, keeping the first earlier umask for user_umask. It hands XDG_RUNTIME_DIR and a
 * fallback under the user cache directory to choose_runtime_folder. When the named folder was
 * replaced, it exports the chosen folder and prints the reason to stderr.
 */
#include "zolve/shell/process_setup.hpp"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "zolve/shell/app.hpp"
#include "zolve/shell/runtime_folder.hpp"

extern char** environ;

namespace zolve::shell {

namespace {

// Set once, on the main thread, before the threads that read it start.
std::optional<mode_t> umask_at_start;

void clear_inspector_environment(bool automation) {
    std::vector<std::string> names;
    // Names are gathered first and removed afterwards, because unsetenv changes environ while it
    // is being walked. Under automation, WEBKIT_INSPECTOR_SERVER is kept.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.starts_with("WEBKIT_INSPECTOR_") &&
            !(automation && text.starts_with("WEBKIT_INSPECTOR_SERVER="))) {
            names.push_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

}  // namespace

Result<void> prepare_process_for_webkit(bool automation) {
    clear_inspector_environment(automation);
    const mode_t before = ::umask(077);
    // On a second call, before holds the 077 set here, so only the first result is kept.
    if (!umask_at_start) {
        umask_at_start = before;
    }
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

std::optional<mode_t> user_umask() {
    return umask_at_start;
}

}  // namespace zolve::shell
