#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolve::context {

// The shell's own commands that a page may ask for, named
// "core:<facility>|<operation>". They are the only commands behind a
// permission check; the program's own commands are not.
struct CoreCommand {
    std::string_view facility;   // "event"
    std::string_view operation;  // "listen"
    bool in_default_set;         // granted by "core:<facility>:default"
};

// The nine facilities, in the order the capability names their default sets.
std::span<const std::string_view> core_facilities();

std::span<const CoreCommand> core_commands();

std::string core_command_name(const CoreCommand& command);

// "core:<facility>:allow-<operation>" or "...:deny-<operation>", with
// underscores written as dashes, naming one command.
struct Permission {
    std::string identifier;
    std::string command;
    bool allow;
};

// A named set of permissions, such as "core:event:default".
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct PermissionCatalogue {
    std::vector<Permission> permissions;  // an allow and a deny entry per command
    std::vector<PermissionSet> sets;      // the default set of each facility
};

PermissionCatalogue core_permission_catalogue();

}  // namespace zolve::context
