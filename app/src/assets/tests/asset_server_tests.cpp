/*
 * Checks AssetServer against the packed sample build. It compares each served body with the file
 * on disk and checks route fallbacks, inline-script hashes, which answers carry the policy, and
 * how damaged or missing entries fail. Most tests share one server built with the table's release
 * policy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "sha256.hpp"
#include "zolve/assets/asset_server.hpp"
#include "zolve/assets/content_type.hpp"
#include "zolve/assets/fixture_assets.hpp"
#include "zolve/assets/security_policy.hpp"

namespace zolve::assets {
namespace {

// Reads the sample build's file from the folder named by ZOLVE_FIXTURE_DIST. Binary mode keeps the
// bytes exact for comparison.
std::string read_fixture_file(std::string_view path) {
    std::ifstream in(std::string(ZOLVE_FIXTURE_DIST) + std::string(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The one entry whose path starts with `prefix` and ends with `suffix`.
std::string_view entry_named(std::string_view prefix, std::string_view suffix) {
    // Hashed names differ between builds, so entries are found by their fixed prefix and suffix.
    // If none matches, an empty view is returned; if several match, the first is returned. Both
    // cases also fail the expectation below.
    std::vector<std::string_view> found;
    for (const EmbeddedFile& file : fixture_assets().files) {
        if (file.path.starts_with(prefix) && file.path.ends_with(suffix)) {
            found.push_back(file.path);
        }
    }
    EXPECT_EQ(found.size(), 1U) << prefix << "*" << suffix;
    return found.empty() ? std::string_view{} : found.front();
}

class AssetServerTest : public ::testing::Test {
  protected:
    const EmbeddedTable& table = fixture_assets();
    // Declared after table, so table is already bound when this initializer reads it.
    AssetServer server{table, table.release_policy};
};

// Requesting each exact path must answer with that entry itself, so no exact path falls through to
// the page.
TEST_F(AssetServerTest, EveryEntryDecompressesToItsFile) {
    ASSERT_FALSE(table.files.empty());
    for (const EmbeddedFile& file : table.files) {
        const auto served = server.serve(file.path);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(served->path, file.path);
        EXPECT_EQ(served->body, read_fixture_file(file.path)) << file.path;
        EXPECT_EQ(served->content_type, content_type_for(file.path));
    }
}

TEST_F(AssetServerTest, RoutesAndMissingFilesAreAnsweredWithThePage) {
    const std::string_view entry_script = entry_named("/assets/index-", ".js");
    const std::string page = read_fixture_file("/index.html");
    struct Case {
        std::string request;
        std::string_view answer;
    };
    // A chunk name that is not in the table and unknown routes fall back to the page. The real
    // entry script answers with itself.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/qr-login", "/index.html"},
        {"/settings/bypass-domains", "/index.html"},
        {"/assets/index-00000000.js", "/index.html"},
        {std::string(entry_script), entry_script},
    };
    for (const Case& c : cases) {
        const auto served = server.serve(c.request);
        ASSERT_TRUE(served.has_value()) << c.request << ": " << served.error();
        EXPECT_EQ(served->path, c.answer) << c.request;
        // Only fallback answers are compared with the page; the script's bytes are already checked
        // by the first test.
        if (c.answer == "/index.html") {
            EXPECT_EQ(served->body, page) << c.request;
            EXPECT_EQ(served->content_type, "text/html") << c.request;
        }
    }
}

TEST_F(AssetServerTest, InlineScriptsOfThePageAreHashed) {
    ASSERT_EQ(table.inline_script_hashes.size(), 1U);
    const InlineScriptHashes& page = table.inline_script_hashes.front();
    EXPECT_EQ(page.html_path, "/index.html");
    ASSERT_EQ(page.hashes.size(), 1U);
    const std::string html = read_fixture_file("/index.html");
    // 8 is the length of "<script>". The slice up to "</script>" is the first inline script, whose
    // hash the table should hold.
    const std::size_t start = html.find("<script>") + 8;
    const std::string script = html.substr(start, html.find("</script>") - start);
    EXPECT_EQ(page.hashes.front(), testing::sha256_source(script));
}

TEST_F(AssetServerTest, OnlyHtmlAnswersCarryThePolicyWithTheScriptHashes) {
    const auto page = server.serve("/settings/bypass-domains");
    ASSERT_TRUE(page.has_value()) << page.error();
    // Any route that falls back to /index.html gets the policy built from that page's inline
    // hashes.
    const std::string expected = policy_with_script_hashes(
        table.release_policy, table.script_hashes, table.inline_script_hashes.front().hashes);
    EXPECT_EQ(page->security_policy, expected);
    // The release policy has no script-src, so the hashes join default-src right after its 'self'.
    EXPECT_TRUE(expected.starts_with("default-src 'self' 'sha256-")) << expected;

    for (const EmbeddedFile& file : table.files) {
        // Each other entry is requested by its exact path, so resolution cannot turn it into the
        // page.
        if (file.path != "/index.html") {
            const auto served = server.serve(file.path);
            ASSERT_TRUE(served.has_value()) << served.error();
            EXPECT_FALSE(served->security_policy.has_value()) << file.path;
        }
    }
}

TEST_F(AssetServerTest, AnImageThirtyTimesItsStoredSizeIsServedWhole) {
    const std::string_view arrow = entry_named("/assets/arrow-down-", ".png");
    const auto entry = std::ranges::find(table.files, arrow, &EmbeddedFile::path);
    ASSERT_NE(entry, table.files.end());
    // Requires at least 30 times the stored size; for example, 300 stored bytes must decode to
    // 9000 or more. The single-call decode therefore has to fill a buffer far larger than its
    // input.
    EXPECT_GE(entry->size, 30 * entry->compressed.size());

    const auto served = server.serve(arrow);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->body.size(), entry->size);
    EXPECT_EQ(served->body, read_fixture_file(arrow));
    EXPECT_EQ(served->content_type, "image/png");
}

TEST(AssetServer, ADamagedEntryIsAnErrorNotAPartialFile) {
    // Two bytes that do not decode to the recorded 10, so serve must fail rather than return a
    // short or garbled body.
    constexpr std::array<EmbeddedFile, 1> files{{{"/index.html", "\xff\xff", 10}}};
    const EmbeddedTable table{.files = files, .release_policy = "default-src 'self'"};
    const AssetServer server(table, table.release_policy);
    const auto served = server.serve("/");
    ASSERT_FALSE(served.has_value());
    EXPECT_TRUE(served.error().starts_with("embedded asset /index.html is damaged: brotli: "))
        << served.error();

    // With no entries even the page is missing, so resolve_asset returns null and serve reports
    // that.
    const EmbeddedTable no_files;
    const AssetServer empty(no_files, "default-src 'self'");
    EXPECT_EQ(empty.serve("/qr-login").error(),
              "no embedded asset answers /qr-login (the table has no /index.html)");
}

}  // namespace
}  // namespace zolve::assets
