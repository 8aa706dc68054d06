/*
 * Checks the application context built from the fixture assets. It covers the identity and package
 * fields, the release and development content security policies, the asset server the context
 * exposes, and the decoded default window icon. The fixture builds one fresh context per test in
 * SetUp, so the tests shown share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/assets/fixture_assets.hpp"
#include "zolve/context/app_context.hpp"

namespace zolve::context {
namespace {

class AppContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // generate_context gives either a context or an error text. A fatal assertion in SetUp
        // skips the test body, so no test reads an empty optional.
        auto built = generate_context(assets::fixture_assets());
        ASSERT_TRUE(built.has_value()) << built.error();
        context.emplace(std::move(*built));
    }
    // Held in an optional so that SetUp can move the built context in after the fixture is
    // constructed.
    std::optional<AppContext> context;
};

TEST_F(AppContextTest, HoldsTheApplicationsIdentityAndPackage) {
    EXPECT_EQ(context->identifier, "com.zolvevpn.desktop");
    EXPECT_EQ(context->product_name, "Zolve");
    EXPECT_EQ(context->version, "1.6.1");
    EXPECT_EQ(context->development_url, "http://127.0.0.1:8081/");
    EXPECT_EQ(context->release_front_end, "../../web/dist");
    EXPECT_EQ(context->package.name, "Zolve");
    EXPECT_EQ(context->package.version, (SemanticVersion{1, 6, 1}));
    EXPECT_EQ(context->package.description, "Zolve VPN desktop shell");
    EXPECT_EQ(context->package.package_name, "zolve-desktop");
    EXPECT_EQ(
        std::vector<std::string_view>(context->bundle_icons.begin(), context->bundle_icons.end()),
        (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png",
                                       "icons/128x128@2x.png", "icons/icon.icns",
                                       "icons/icon.ico"}));
    ASSERT_EQ(context->policy_exempt_directives.size(), 1U);
    EXPECT_EQ(context->policy_exempt_directives.front(), "style-src");
}

TEST_F(AppContextTest, CarriesThePoliciesAndServesTheEmbeddedPageUnderTheReleasePolicy) {
    EXPECT_EQ(context->release_policy,
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data:");
    EXPECT_EQ(context->development_policy, assets::fixture_assets().development_policy);
    // This compares addresses. The context points at the shared fixture object returned by
    // fixture_assets.
    EXPECT_EQ(context->assets, &assets::fixture_assets());

    // The route "/qr-login" is answered with "/index.html", and the page carries a policy derived
    // from the release policy.
    const auto page = context->asset_server().serve("/qr-login");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->path, "/index.html");
    ASSERT_TRUE(page->security_policy.has_value());
    // The release policy starts "default-src 'self';", but the served one has a sha256 source
    // added to default-src. The server rewrites the policy for the page it serves.
    EXPECT_TRUE(page->security_policy->starts_with("default-src 'self' 'sha256-"));
    // The exempt directive stays as written, so run-time style elements load.
    EXPECT_NE(page->security_policy->find("; style-src 'self' 'unsafe-inline'; "),
              std::string::npos);
}

// Reads the PNG header by fixed offsets. The IHDR type sits at 12, the big-endian width at 16 and
// height at 20, bit depth at 24 and colour type at 25. A size above 33 covers the signature and
// the whole IHDR chunk, so every index read stays in bounds.
TEST_F(AppContextTest, TheDefaultWindowIconIsA32PixelRgbaPng) {
    ASSERT_TRUE(context->default_window_icon.has_value());
    const WindowIcon& icon = *context->default_window_icon;
    EXPECT_EQ(icon.width, 32U);
    EXPECT_EQ(icon.height, 32U);
    ASSERT_GT(icon.png.size(), 33U);
    EXPECT_EQ(icon.png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(icon.png.substr(12, 4), "IHDR");
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(icon.png[i]);
    };
    // Joins four bytes big-endian. For example, bytes 00 00 00 20 give 0x20, which is 32.
    const auto be32 = [&](std::size_t i) {
        return (std::uint32_t{byte(i)} << 24) | (std::uint32_t{byte(i + 1)} << 16) |
               (std::uint32_t{byte(i + 2)} << 8) | std::uint32_t{byte(i + 3)};
    };
    EXPECT_EQ(be32(16), 32U);
    EXPECT_EQ(be32(20), 32U);
    EXPECT_EQ(byte(24), 8);  // bits per channel
    EXPECT_EQ(byte(25), 6);  // RGBA
    EXPECT_TRUE(icon.png.ends_with(std::string_view("IEND\xae\x42\x60\x82", 8)));
}

}  // namespace
}  // namespace zolve::context
