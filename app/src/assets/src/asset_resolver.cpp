/*
 * Maps a request path to a table entry by exact binary search over the sorted file list, trying a
 * few spellings of the path in turn before falling back to the page.
 */
#include "zolve/assets/asset_resolver.hpp"

#include <algorithm>
#include <string>

namespace zolve::assets {

namespace {

constexpr std::string_view kPage = "/index.html";

}  // namespace

const EmbeddedFile* find_asset(const EmbeddedTable& table, std::string_view path) {
    // The search relies on files being sorted by the bytes of path, the same order string_view
    // comparison uses.
    const auto it = std::ranges::lower_bound(table.files, path, {}, &EmbeddedFile::path);
    if (it == table.files.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

const EmbeddedFile* resolve_asset(const EmbeddedTable& table, std::string_view request_path) {
    std::string path(request_path);
    // Adds the leading slash that table paths carry, so "" becomes "/" and then the page, and
    // "index.html" finds "/index.html".
    if (!path.starts_with('/')) {
        path.insert(0, "/");
    }
    if (path == "/") {
        path = kPage;
    }
    if (const EmbeddedFile* file = find_asset(table, path)) {
        return file;
    }
    // "/settings/" and "/settings" name the same route.
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    // For "/about/" the loop above leaves "/about", so "/about.html" is tried before
    // "/about/index.html".
    if (const EmbeddedFile* file = find_asset(table, path + ".html")) {
        return file;
    }
    if (const EmbeddedFile* file = find_asset(table, path + std::string(kPage))) {
        return file;
    }
    return find_asset(table, kPage);
}

}  // namespace zolve::assets
