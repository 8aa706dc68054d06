#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zolve/assets/asset_server.hpp"
#include "zolve/assets/embedded_table.hpp"
#include "zolve/base/result.hpp"
#include "zolve/context/capability.hpp"
#include "zolve/context/core_permissions.hpp"
#include "zolve/context/window_icon.hpp"

namespace zolve::context {

struct SemanticVersion {
    std::uint64_t major;
    std::uint64_t minor;
    std::uint64_t patch;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view description;
    std::string_view package_name;
};

// Everything the web-view shell starts from; built once at start-up and never
// changed.
struct AppContext {
    std::string_view identifier;  // also the credential store's service name
    std::string_view product_name;
    std::string_view version;
    std::string_view development_url;    // the front end's dev server (development builds)
    std::string_view release_front_end;  // its build output, relative to the program's sources
    std::string_view release_policy;
    std::string_view development_policy;
    std::span<const std::string_view> policy_exempt_directives;  // never given hashes or nonces
    std::span<const std::string_view> bundle_icons;
    std::optional<WindowIcon> default_window_icon;
    PackageInfo package;
    Capability capability;
    PermissionCatalogue permission_catalogue;
    const assets::EmbeddedTable* assets;

    // Serves the embedded front end under the release policy.
    assets::AssetServer asset_server() const;
};

// Fails only if the permission data of the program contradict themselves.
Result<AppContext> generate_context(const assets::EmbeddedTable& assets);

}  // namespace zolve::context
