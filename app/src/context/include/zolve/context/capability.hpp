#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/context/core_permissions.hpp"

namespace zolve::context {

// Which of the shell's commands the pages of some windows may call.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;           // window labels, "*" matching any run of characters
    std::vector<std::string> permissions;       // permission or set identifiers
    std::vector<std::string> allowed_commands;  // resolved from permissions
};

// The only capability: the page of window "main" gets the default set of
// each of the nine facilities.
Result<Capability> main_capability(const PermissionCatalogue& catalogue);

// The commands that the permissions grant, in catalogue order; a deny entry
// wins over any allow. An identifier the catalogue lacks is an error.
Result<std::vector<std::string>> resolve_permissions(const std::vector<std::string>& permissions,
                                                     const PermissionCatalogue& catalogue);

bool window_matches(std::string_view pattern, std::string_view label);

enum class InvokeRoute {
    app_command,   // not a shell command: goes to the program's dispatcher unchecked
    core_allowed,  // a shell command the capability grants to this window
    core_refused,  // a shell command it does not grant
};

InvokeRoute route_invoke(const Capability& capability, std::string_view window_label,
                         std::string_view command);

}  // namespace zolve::context
