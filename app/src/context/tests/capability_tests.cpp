/*
 * Tests the permission model that decides which shell commands a window's page may invoke. The
 * built-in catalogue holds allow and deny permissions grouped into default sets.
 * resolve_permissions turns permission and set names into command names, with deny winning.
 * main_capability grants the nine default sets to window "main". route_invoke sorts each invoke
 * into an allowed shell command, a refused one, or one of the program's own commands.
 * window_matches checks window labels against patterns in which "*" stands for any run of
 * characters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zolve/context/capability.hpp"

namespace zolve::context {
namespace {

using Strings = std::vector<std::string>;

class MainCapability : public ::testing::Test {
  protected:
    void SetUp() override {
        // The catalogue is passed in explicitly, so a test can hand main_capability a broken copy
        // and see its error.
        auto built = main_capability(core_permission_catalogue());
        ASSERT_TRUE(built.has_value()) << built.error();
        capability = std::move(*built);
    }
    Capability capability;
};

TEST_F(MainCapability, GrantsTheNineDefaultSetsToWindowMain) {
    EXPECT_EQ(capability.identifier, "main");
    EXPECT_EQ(capability.windows, Strings{"main"});
    // Permissions are listed in catalogue set order, with core:event:default second as the
    // catalogue test checks.
    EXPECT_EQ(capability.permissions,
              (Strings{"core:path:default", "core:event:default", "core:window:default",
                       "core:webview:default", "core:app:default", "core:image:default",
                       "core:resources:default", "core:menu:default", "core:tray:default"}));
    // The path, webview, image, resources, menu and tray sets add no commands here. Only event,
    // window and app commands end up allowed.
    EXPECT_EQ(
        capability.allowed_commands,
        (Strings{"core:event|listen", "core:event|unlisten", "core:event|emit",
                 "core:window|is_visible", "core:window|is_minimized", "core:window|is_focused",
                 "core:window|inner_size", "core:window|scale_factor", "core:app|version",
                 "core:app|name", "core:app|identifier"}));
}

// In these cases a "core:" command passes only when the window label is "main" and the exact,
// case-sensitive name is allowed. Unknown core commands such as core:shell|open are refused rather
// than passed on. Names without the prefix go to the program whatever the window.
TEST_F(MainCapability, RoutesEveryInvokeOfThePage) {
    struct Case {
        const char* window;
        const char* command;
        InvokeRoute route;
    };
    const Case cases[] = {
        {"main", "core:event|listen", InvokeRoute::core_allowed},
        {"main", "core:event|unlisten", InvokeRoute::core_allowed},
        {"main", "core:app|version", InvokeRoute::core_allowed},
        {"main", "core:window|close", InvokeRoute::core_refused},
        {"main", "core:window|create", InvokeRoute::core_refused},
        {"main", "core:webview|internal_toggle_devtools", InvokeRoute::core_refused},
        {"main", "core:event|emit_to", InvokeRoute::core_refused},
        {"main", "core:shell|open", InvokeRoute::core_refused},
        {"main", "core:Event|listen", InvokeRoute::core_refused},
        // Another window's page gets no shell command at all.
        {"updater", "core:event|listen", InvokeRoute::core_refused},
        {"mainx", "core:event|listen", InvokeRoute::core_refused},
        // Everything else is the program's dispatcher's to accept or reject.
        {"main", "Window_Show", InvokeRoute::app_command},
        {"updater", "vpn_start", InvokeRoute::app_command},
    };
    // The window and command are streamed so a failing row names itself.
    for (const Case& c : cases) {
        EXPECT_EQ(route_invoke(capability, c.window, c.command), c.route)
            << c.window << " " << c.command;
    }
}

// Each of these lower-case names lacks the "core:" prefix, so it reaches the program's dispatcher
// without any permission.
TEST_F(MainCapability, TheProgramsOwnCommandsNeedNoPermission) {
    for (const char* command :
         {"http_request", "dns_configure", "dns_set_enabled", "dns_resolve", "vpn_save_config",
          "vpn_delete_config", "vpn_set_session_expiry", "vpn_clear_session_expiry", "vpn_start",
          "vpn_stop", "vpn_status", "vpn_ping", "speed_probe", "speed_latency", "update_install",
          "window_show"}) {
        EXPECT_EQ(route_invoke(capability, "main", command), InvokeRoute::app_command) << command;
    }
}

// The catalogue has one allow and one deny permission per core command, side by side, so entries 0
// and 1 are the listen pair. Names map "|" to ":" and "_" to "-", so core:window|close becomes
// core:window:deny-close.
TEST(PermissionCatalogue, HasAnAllowAndADenyEntryForEveryShellCommand) {
    const PermissionCatalogue catalogue = core_permission_catalogue();
    ASSERT_EQ(catalogue.permissions.size(), 2 * core_commands().size());
    EXPECT_EQ(catalogue.permissions[0].identifier, "core:event:allow-listen");
    EXPECT_EQ(catalogue.permissions[1].identifier, "core:event:deny-listen");
    const auto close =
        std::ranges::find(catalogue.permissions, "core:window:deny-close", &Permission::identifier);
    ASSERT_NE(close, catalogue.permissions.end());
    EXPECT_EQ(close->command, "core:window|close");
    EXPECT_FALSE(close->allow);
    // There are nine sets, matching the nine defaults that main_capability grants.
    ASSERT_EQ(catalogue.sets.size(), 9U);
    EXPECT_EQ(catalogue.sets[1].identifier, "core:event:default");
    EXPECT_EQ(
        catalogue.sets[1].permissions,
        (Strings{"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit"}));
}

// Tracing the first call: allow-is-visible and allow-close give two window commands, and
// core:event:default adds listen, unlisten and emit. deny-emit then removes emit. The result
// follows catalogue order, with event before window, not the request order.
TEST(ResolvePermissions, DenyWinsAndUnknownNamesAreErrors) {
    const PermissionCatalogue catalogue = core_permission_catalogue();
    EXPECT_EQ(resolve_permissions({"core:window:allow-is-visible", "core:window:allow-close",
                                   "core:event:default", "core:event:deny-emit"},
                                  catalogue),
              (Strings{"core:event|listen", "core:event|unlisten", "core:window|is_visible",
                       "core:window|close"}));
    EXPECT_EQ(resolve_permissions({"core:window:allow-fly"}, catalogue).error(),
              "unknown permission core:window:allow-fly");

    // A set naming a permission absent from the catalogue fails with the set's name in brackets.
    // main_capability prefixes "capability main: " to that error.
    PermissionCatalogue broken = catalogue;
    broken.sets[0].permissions.push_back("core:path:allow-resolve");
    EXPECT_EQ(resolve_permissions({"core:path:default"}, broken).error(),
              "unknown permission core:path:allow-resolve (in core:path:default)");
    EXPECT_EQ(main_capability(broken).error(),
              "capability main: unknown permission core:path:allow-resolve (in "
              "core:path:default)");
}

// Matching is case-sensitive and covers the whole label, so "main" rejects "main2". "*" also
// matches an empty label. "*-dialog" needs the literal "-dialog", so "dialog" alone fails.
TEST(WindowMatches, LabelsAndPatterns) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},        {"main", "Main", false},
        {"main", "main2", false},      {"main", "", false},
        {"*", "anything", true},       {"*", "", true},
        {"main*", "main-2", true},     {"*-dialog", "update-dialog", true},
        {"*-dialog", "dialog", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
    }
}

}  // namespace
}  // namespace zolve::context
