/*
 * Turns permission identifiers into the list of shell commands a capability grants, and decides
 * per call whether a window may invoke one. Each identifier is looked up as a set first and then
 * as a single permission. Allows and denies are collected separately, and the result is read back
 * in catalogue order. route_invoke checks only commands starting with core:, matching the window
 * label against the capability's star patterns.
 */
#include "zolve/context/capability.hpp"

#include <algorithm>
#include <set>

namespace zolve::context {

namespace {

// Linear search by identifier; the first match wins.
const Permission* find_permission(const PermissionCatalogue& catalogue, std::string_view id) {
    const auto it = std::ranges::find(catalogue.permissions, id, &Permission::identifier);
    return it == catalogue.permissions.end() ? nullptr : &*it;
}

}  // namespace

Result<std::vector<std::string>> resolve_permissions(const std::vector<std::string>& permissions,
                                                     const PermissionCatalogue& catalogue) {
    // These sets hold views into the catalogue's command strings, so the catalogue must stay alive
    // for the whole call.
    std::set<std::string_view> allowed;
    std::set<std::string_view> denied;
    const auto grant = [&](std::string_view id) -> Result<void> {
        const Permission* permission = find_permission(catalogue, id);
        if (permission == nullptr) {
            return fail("unknown permission {}", id);
        }
        (permission->allow ? allowed : denied).insert(permission->command);
        return ok();
    };
    for (const std::string& id : permissions) {
        // A set identifier expands into its members; any other identifier must name a single
        // permission.
        const auto set = std::ranges::find(catalogue.sets, id, &PermissionSet::identifier);
        if (set == catalogue.sets.end()) {
            if (auto granted = grant(id); !granted) {
                return std::unexpected(granted.error());
            }
            continue;
        }
        for (const std::string& member : set->permissions) {
            if (auto granted = grant(member); !granted) {
                // Naming the set in the error, e.g. unknown permission X (in core:event:default),
                // shows which set held the bad member.
                return fail("{} (in {})", granted.error(), id);
            }
        }
    }
    std::vector<std::string> commands;
    // Walking the catalogue rather than the allowed set gives catalogue order, and a command
    // denied anywhere is dropped even when it is also allowed.
    for (const Permission& permission : catalogue.permissions) {
        if (permission.allow && allowed.contains(permission.command) &&
            !denied.contains(permission.command)) {
            commands.push_back(permission.command);
        }
    }
    return commands;
}

Result<Capability> main_capability(const PermissionCatalogue& catalogue) {
    Capability capability{
        .identifier = "main",
        .windows = {"main"},
        .permissions = {},
        .allowed_commands = {},
    };
    // Builds core:path:default, core:event:default and so on, one per facility, in core_facilities
    // order.
    for (const std::string_view facility : core_facilities()) {
        capability.permissions.push_back(std::string("core:") + std::string(facility) + ":default");
    }
    auto commands = resolve_permissions(capability.permissions, catalogue);
    if (!commands) {
        return fail("capability main: {}", commands.error());
    }
    capability.allowed_commands = std::move(*commands);
    return capability;
}

bool window_matches(std::string_view pattern, std::string_view label) {
    // Recursive match: a star matches any run, including an empty one, and every other character
    // must match itself. E.g. m*n against main: after m, the star tries ain, then in, and succeeds
    // at skip 2 with n against n.
    if (pattern.empty()) {
        return label.empty();
    }
    if (pattern.front() == '*') {
        // skip goes up to label.size(), so the star can also take the whole rest of the label.
        for (std::size_t skip = 0; skip <= label.size(); ++skip) {
            if (window_matches(pattern.substr(1), label.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    return !label.empty() && pattern.front() == label.front() &&
           window_matches(pattern.substr(1), label.substr(1));
}

InvokeRoute route_invoke(const Capability& capability, std::string_view window_label,
                         std::string_view command) {
    // A command without the core: prefix bypasses the capability entirely.
    if (!command.starts_with("core:")) {
        return InvokeRoute::app_command;
    }
    const bool window_granted = std::ranges::any_of(
        capability.windows,
        [&](const std::string& pattern) { return window_matches(pattern, window_label); });
    // Both conditions must hold: a granted command from a window no pattern matches is refused,
    // and so is an ungranted command from main.
    if (window_granted && std::ranges::find(capability.allowed_commands, command) !=
                              capability.allowed_commands.end()) {
        return InvokeRoute::core_allowed;
    }
    return InvokeRoute::core_refused;
}

}  // namespace zolve::context
