/*
 * Defines the shell's core commands as a fixed table and derives the permission catalogue from it.
 * Each command yields an allow and a deny permission. Each facility yields a default set that
 * lists the allow permissions of its commands marked in_default_set. Command names put a pipe
 * between facility and operation, while permission identifiers use colons and dashes, so the
 * catalogue is what links the two spellings.
 */
#include "zolve/context/core_permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zolve::context {

namespace {

// This order fixes the order of the default sets in the catalogue and in the main capability.
constexpr std::array<std::string_view, 9> kFacilities{
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};

// What the shell offers a page. The default sets hold what our page uses:
// event subscriptions and a few read-only window and app queries. Path,
// image, resource, menu and tray objects are not offered to the page at all,
// so their default sets are empty.
constexpr std::array<CoreCommand, 26> kCommands{{
    {"event", "listen", true},
    {"event", "unlisten", true},
    {"event", "emit", true},
    {"event", "emit_to", false},
    {"window", "is_visible", true},
    {"window", "is_minimized", true},
    {"window", "is_focused", true},
    {"window", "inner_size", true},
    {"window", "scale_factor", true},
    {"window", "show", false},
    {"window", "hide", false},
    {"window", "close", false},
    {"window", "minimize", false},
    {"window", "unminimize", false},
    {"window", "set_focus", false},
    {"window", "set_title", false},
    {"window", "set_size", false},
    {"window", "create", false},
    {"webview", "create_webview", false},
    {"webview", "set_webview_zoom", false},
    {"webview", "internal_toggle_devtools", false},
    {"app", "version", true},
    {"app", "name", true},
    {"app", "identifier", true},
    {"app", "exit", false},
    {"app", "restart", false},
}};

// Only underscores change, e.g. set_focus becomes set-focus.
std::string dashed(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '_', '-');
    return out;
}

}  // namespace

std::span<const std::string_view> core_facilities() {
    return kFacilities;
}

std::span<const CoreCommand> core_commands() {
    return kCommands;
}

std::string core_command_name(const CoreCommand& command) {
    // E.g. window and set_focus give core:window|set_focus; the operation keeps its underscores.
    return fmt::format("core:{}|{}", command.facility, command.operation);
}

PermissionCatalogue core_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const CoreCommand& command : kCommands) {
        // Allow comes before deny, so each command's two entries are adjacent with the allow
        // first; the 26 commands give 52 permissions.
        for (const bool allow : {true, false}) {
            catalogue.permissions.push_back({
                .identifier = fmt::format("core:{}:{}-{}", command.facility,
                                          allow ? "allow" : "deny", dashed(command.operation)),
                .command = core_command_name(command),
                .allow = allow,
            });
        }
    }
    // Every facility gets a set, even one with no default members, so core:path:default and the
    // other empty sets still resolve.
    for (const std::string_view facility : kFacilities) {
        PermissionSet set{.identifier = fmt::format("core:{}:default", facility),
                          .permissions = {}};
        for (const CoreCommand& command : kCommands) {
            if (command.facility == facility && command.in_default_set) {
                // The member is built exactly like the allow identifier above, so
                // resolve_permissions finds it in the catalogue.
                set.permissions.push_back(
                    fmt::format("core:{}:allow-{}", facility, dashed(command.operation)));
            }
        }
        catalogue.sets.push_back(std::move(set));
    }
    return catalogue;
}

}  // namespace zolve::context
