/*
 * Checks policy_with_script_hashes on the two policies the sample build packs. Hashes go to
 * script-src when it is present, otherwise to default-src. Odd spacing is normalised only when one
 * of those targets exists.
 */
#include <gtest/gtest.h>

#include <array>

#include "zolve/assets/fixture_assets.hpp"
#include "zolve/assets/security_policy.hpp"

namespace zolve::assets {
namespace {

// Must equal the sample's packed release policy byte for byte, as the first test asserts. It has
// no script-src.
constexpr std::string_view kRelease =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:";
// Has a script-src, so hashes must land there and leave default-src as written.
constexpr std::string_view kDevelopment =
    "default-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:8081 ws://127.0.0.1:8081; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://127.0.0.1:8081; "
    "style-src 'self' 'unsafe-inline' http://127.0.0.1:8081; "
    "img-src 'self' data: blob: http://127.0.0.1:8081; "
    "font-src 'self' data: http://127.0.0.1:8081";

constexpr std::array<std::string_view, 2> kScripts{"'sha256-AAA='", "'sha256-BBB='"};
constexpr std::array<std::string_view, 1> kInline{"'sha256-CCC='"};

TEST(SecurityPolicy, TheBuildPacksThePoliciesAsWritten) {
    EXPECT_EQ(fixture_assets().release_policy, kRelease);
    EXPECT_EQ(fixture_assets().development_policy, kDevelopment);
}

TEST(SecurityPolicy, HashesJoinDefaultSrcWhenThereIsNoScriptSrc) {
    EXPECT_EQ(policy_with_script_hashes(kRelease, kScripts, kInline),
              "default-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='; "
              "connect-src 'self' ipc: http://ipc.localhost; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self' data:");
}

TEST(SecurityPolicy, HashesJoinScriptSrcAndNeverStyleSrc) {
    // The inline list is empty here, so only the two script-file hashes are appended.
    const std::string policy = policy_with_script_hashes(kDevelopment, kScripts, {});
    EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' "
                          "http://127.0.0.1:8081 'sha256-AAA=' 'sha256-BBB=';"),
              std::string::npos)
        << policy;
    EXPECT_NE(policy.find("default-src 'self'; "), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' http://127.0.0.1:8081;"),
              std::string::npos)
        << policy;
}

TEST(SecurityPolicy, OddSpellingsAreNormalisedOrLeftAlone) {
    // Leading and trailing spaces and the empty piece between ";;" vanish, and the pieces are
    // rejoined with "; ".
    EXPECT_EQ(policy_with_script_hashes("  default-src 'self' ;;img-src data:; ", kScripts, {}),
              "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src data:");
    // With neither directive, the input comes back unchanged and the hashes are ignored.
    EXPECT_EQ(policy_with_script_hashes("img-src data:", kScripts, kInline), "img-src data:");
    // Empty lists still rebuild the string. It equals kRelease only because kRelease is already
    // joined with single "; ".
    EXPECT_EQ(policy_with_script_hashes(kRelease, {}, {}), kRelease);
}

}  // namespace
}  // namespace zolve::assets
