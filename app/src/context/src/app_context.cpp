/*
 * Assembles the immutable start-up context of the web-view shell. It combines fixed identity
 * values, URLs and icon lists, the two policies taken from the embedded asset table, and the main
 * capability resolved against the core permission catalogue. The context keeps a pointer to the
 * table, so the table must outlive it.
 */
#include "zolve/context/app_context.hpp"

#include <array>

namespace zolve::context {

namespace {

// These arrays have static storage, so the spans stored in AppContext stay valid for the whole
// program.
constexpr std::array<std::string_view, 1> kPolicyExemptDirectives{"style-src"};

constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

}  // namespace

assets::AssetServer AppContext::asset_server() const {
    // Each call builds a new server over the same table, always under the release policy.
    return assets::AssetServer(*assets, release_policy);
}

Result<AppContext> generate_context(const assets::EmbeddedTable& assets) {
    PermissionCatalogue catalogue = core_permission_catalogue();
    // Resolving the capability is the only step that can fail, and its error is passed on
    // unchanged.
    auto capability = main_capability(catalogue);
    if (!capability) {
        return std::unexpected(capability.error());
    }
    // The catalogue is moved in only after main_capability has finished reading it.
    return AppContext{
        .identifier = "com.zolvevpn.desktop",
        .product_name = "Zolve",
        .version = ZOLVE_VERSION_TEXT,
        .development_url = "http://127.0.0.1:8081/",
        .release_front_end = "../../web/dist",
        .release_policy = assets.release_policy,
        .development_policy = assets.development_policy,
        .policy_exempt_directives = kPolicyExemptDirectives,
        .bundle_icons = kBundleIcons,
        .default_window_icon = window_icon(),
        .package =
            {
                .name = "Zolve",
                .version = {ZOLVE_VERSION_MAJOR, ZOLVE_VERSION_MINOR, ZOLVE_VERSION_PATCH},
                .description = "Zolve VPN desktop shell",
                .package_name = "zolve-desktop",
            },
        .capability = std::move(*capability),
        .permission_catalogue = std::move(catalogue),
        .assets = &assets,
    };
}

}  // namespace zolve::context
