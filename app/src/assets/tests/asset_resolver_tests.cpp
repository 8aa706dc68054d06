#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "zolve/assets/asset_resolver.hpp"

namespace zolve::assets {
namespace {

// Only the paths matter to the resolver.
constexpr std::array<EmbeddedFile, 6> kFiles{{
    {"/about.html", {}, 0},
    {"/about/index.html", {}, 0},
    {"/assets/index-0653dbb6.js", {}, 0},
    {"/docs/index.html", {}, 0},
    {"/favicon.ico", {}, 0},
    {"/index.html", {}, 0},
}};
constexpr EmbeddedTable kTable{.files = kFiles};

TEST(ResolveAsset, FirstHitOfPathThenHtmlThenIndexThenThePage) {
    struct Case {
        std::string_view request;
        const char* answer;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/favicon.ico", "/favicon.ico"},
        {"/assets/index-0653dbb6.js", "/assets/index-0653dbb6.js"},
        {"/about", "/about.html"},  // ".html" wins over "/index.html"
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/qr-login", "/index.html"},
        {"/settings/bypass-domains", "/index.html"},
        // A chunk of an older build is answered with the page.
        {"/assets/index-deadbeef.js", "/index.html"},
        {"/FAVICON.ICO", "/index.html"},
        // Only exact table paths answer: nothing is decoded or normalised,
        // so no spelling reaches a file outside the table.
        {"/assets/../favicon.ico", "/index.html"},
        {"/%66avicon.ico", "/index.html"},
        {std::string_view("/favicon.ico\0.js", 16), "/index.html"},
        {"/../../etc/passwd", "/index.html"},
    };
    for (const Case& c : cases) {
        const EmbeddedFile* file = resolve_asset(kTable, c.request);
        ASSERT_NE(file, nullptr) << c.request;
        EXPECT_EQ(file->path, c.answer) << c.request;
    }
}

TEST(ResolveAsset, NothingAnswersWithoutThePage) {
    static constexpr std::array<EmbeddedFile, 1> files{{{"/favicon.ico", {}, 0}}};
    constexpr EmbeddedTable table{.files = files};
    EXPECT_EQ(resolve_asset(table, "/"), nullptr);
    EXPECT_EQ(resolve_asset(table, "/qr-login"), nullptr);
    EXPECT_NE(resolve_asset(table, "/favicon.ico"), nullptr);
    EXPECT_EQ(resolve_asset(EmbeddedTable{}, "/"), nullptr);
}

}  // namespace
}  // namespace zolve::assets
