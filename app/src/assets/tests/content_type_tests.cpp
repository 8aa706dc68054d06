/*
 * Checks extension lookup over typical build paths: upper case, unknown extensions, names without
 * an extension, and dots outside the last segment.
 */
#include <gtest/gtest.h>

#include "zolve/assets/content_type.hpp"

namespace zolve::assets {
namespace {

TEST(ContentType, ComesFromTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // "/.hidden" has only a leading dot, and "/assets.js/chunk" has its dot in a folder name, so
    // neither has an extension.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-0653dbb6.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index-0653dbb6.css", "text/css"},
        {"/metadata.json", "application/json"},
        {"/fonts/TwemojiCountryFlags.woff2", "font/woff2"},
        {"/assets/NotoSans-Regular-1a2b3c4d.ttf", "font/ttf"},
        {"/assets/logo-1a2b3c4d.png", "image/png"},
        {"/assets/LOGO-1A2B3C4D.PNG", "image/png"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/assets/flag.svg", "image/svg+xml"},
        {"/fonts/TwemojiCountryFlags.LICENSE.txt", "text/plain"},
        {"/assets/blob.bin", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/assets.js/chunk", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
    EXPECT_TRUE(is_html("/index.html"));
    EXPECT_TRUE(is_html("/old/Page.HTM"));
    // Only the last extension counts: ".map" makes this JSON, not HTML.
    EXPECT_FALSE(is_html("/index.html.map"));
}

}  // namespace
}  // namespace zolve::assets
