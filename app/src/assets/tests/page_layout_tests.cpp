// What the page relies on in any build of the front end: file names that
// carry a content hash, fixed names for the page, the favicon and the fonts,
// and a page whose references all exist, starting with its start-up code.
// Run against the real table and against the sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sha256.hpp"
#include "zolve/assets/asset_resolver.hpp"
#include "zolve/assets/asset_server.hpp"
#include "zolve/assets/content_type.hpp"
#include "zolve/assets/fixture_assets.hpp"
#include "zolve/assets/web_assets.hpp"

namespace zolve::assets {
namespace {

// Names a build and the accessor that returns its table, so one test list can run over several
// builds.
struct Build {
    const char* name;
    const EmbeddedTable& (*table)();
};

// Lets gtest print a parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const Build& build) {
    return out << build.name;
}

// Files that must keep their names; every other path must carry a content hash.
bool keeps_a_fixed_name(std::string_view path) {
    return path == "/index.html" || path == "/favicon.ico" || path == "/metadata.json" ||
           path.starts_with("/fonts/");
}

// Builds a fresh server on each call. On failure the expectation fails and an empty body is
// returned, so callers carry on.
std::string serve_body(const EmbeddedTable& table, std::string_view path) {
    const auto served = AssetServer(table, table.release_policy).serve(path);
    EXPECT_TRUE(served.has_value()) << path << ": " << served.error();
    return served ? served->body : std::string();
}

// Values of one attribute of one element kind, e.g. every src of <script>.
std::vector<std::string> attribute_values(const std::string& html, const std::string& element,
                                          const std::string& attribute) {
    // Matches whole opening tags case-insensitively. The \b stops "<scripts" from counting as
    // "<script".
    const std::regex tag("<" + element + "\\b[^>]*>", std::regex::icase);
    // Only double-quoted values are read, and only the first match in each tag; single-quoted or
    // unquoted values are skipped.
    const std::regex value("\\s" + attribute + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const std::string element_text = it->str();
        if (std::smatch match; std::regex_search(element_text, match, value)) {
            values.push_back(match[1]);
        }
    }
    return values;
}

class PageLayout : public ::testing::TestWithParam<Build> {
  protected:
    // Each instantiation binds this to its own build's table.
    const EmbeddedTable& table = GetParam().table();
};

// find_asset searches by bisection, so the table must be sorted. Strict less-than also rejects
// duplicate paths.
TEST_P(PageLayout, PathsAreSortedUniqueAndAbsolute) {
    ASSERT_FALSE(table.files.empty());
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        EXPECT_TRUE(table.files[i].path.starts_with('/')) << table.files[i].path;
        if (i > 0) {
            EXPECT_LT(table.files[i - 1].path, table.files[i].path);
        }
    }
}

TEST_P(PageLayout, FixedNamesForPageFaviconAndFontsAndHashedNamesForTheRest) {
    // The flag font is loaded by script from its fixed URL, so no reference
    // of the page or of a stylesheet names it.
    for (const std::string_view fixed :
         {"/index.html", "/favicon.ico", "/fonts/TwemojiCountryFlags.woff2"}) {
        EXPECT_NE(find_asset(table, fixed), nullptr) << "the build has no " << fixed;
    }
    // Requires a dash and at least eight base64url-style characters before the extension:
    // "index-0653dbb6.js" matches, "logo.png" does not.
    const std::regex hashed(R"(.+-[A-Za-z0-9_-]{8,}\.[A-Za-z0-9]+)");
    for (const EmbeddedFile& file : table.files) {
        if (keeps_a_fixed_name(file.path)) {
            continue;
        }
        // Only the file name is matched, since folder names carry no hash.
        const std::string name(file.path.substr(file.path.rfind('/') + 1));
        EXPECT_TRUE(std::regex_match(name, hashed))
            << file.path << " has no content hash in its name";
    }
}

TEST_P(PageLayout, ThePageLoadsItsStartUpCodeAndEverythingItNamesExists) {
    const std::string page = serve_body(table, "/index.html");
    const std::vector<std::string> scripts = attribute_values(page, "script", "src");
    ASSERT_FALSE(scripts.empty()) << "the page loads no script";
    for (const std::string& src : scripts) {
        // find_asset takes exact table paths only, so a relative src or one with a query fails
        // here.
        const EmbeddedFile* file = find_asset(table, src);
        ASSERT_NE(file, nullptr) << src << " is not in the table";
        EXPECT_EQ(content_type_for(file->path), "text/javascript") << src;
    }
    for (const std::string& href : attribute_values(page, "link", "href")) {
        // Relative and external hrefs are not checked.
        if (href.starts_with('/')) {
            EXPECT_NE(find_asset(table, href), nullptr) << href << " is not in the table";
        }
    }
}

TEST_P(PageLayout, StylesheetsNameOnlyFilesOfTheBuild) {
    // Captures an absolute path after "url(", optional spaces and a quote, stopping at a quote,
    // ')', '?' or '#'. For example, url("/fonts/a.woff2?v=1") gives "/fonts/a.woff2". Relative
    // URLs are not matched.
    const std::regex url(R"re(url\(\s*["']?(/[^"')?#]+))re");
    for (const EmbeddedFile& file : table.files) {
        if (content_type_for(file.path) != "text/css") {
            continue;
        }
        const std::string css = serve_body(table, file.path);
        for (auto it = std::sregex_iterator(css.begin(), css.end(), url);
             it != std::sregex_iterator(); ++it) {
            EXPECT_NE(find_asset(table, (*it)[1].str()), nullptr)
                << file.path << " names " << (*it)[1].str();
        }
    }
}

// Over the bytes that are served, that is after decompression.
TEST_P(PageLayout, EveryScriptHasExactlyOneHash) {
    // Hashes are taken over the decompressed bodies, the bytes the page actually receives.
    std::vector<std::string> served;
    for (const EmbeddedFile& file : table.files) {
        if (content_type_for(file.path) == "text/javascript") {
            served.push_back(testing::sha256_source(serve_body(table, file.path)));
        }
    }
    std::vector<std::string> listed(table.script_hashes.begin(), table.script_hashes.end());
    // Sorting both lists compares them as multisets: each script has one listed hash, and no
    // listed hash is extra or repeated.
    std::ranges::sort(served);
    std::ranges::sort(listed);
    EXPECT_EQ(listed, served);
    for (const std::string& hash : listed) {
        // 53 characters: "'sha256-" is 8, the base64 of a 32-byte digest is 44, and the closing
        // quote is 1.
        EXPECT_EQ(hash.size(), 53U) << hash;
    }
}

// Runs every test on both the real front end and the sample. The name generator makes test names
// end in /web and /sample.
INSTANTIATE_TEST_SUITE_P(Builds, PageLayout,
                         ::testing::Values(Build{"web", &web_assets},
                                           Build{"sample", &fixture_assets}),
                         [](const auto& build) { return std::string(build.param.name); });

}  // namespace
}  // namespace zolve::assets
