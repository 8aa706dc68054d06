#pragma once

#include <string_view>

#include "zolve/assets/embedded_table.hpp"

namespace zolve::assets {

// The entry that answers a request path (the URL's path), first hit wins:
// the path itself ("" and "/" stand for "/index.html"), the path + ".html",
// the path + "/index.html", and finally "/index.html", so that every route of
// the page, and a chunk of an older build that is gone, loads the page.
// Null only when the table has no "/index.html".
const EmbeddedFile* resolve_asset(const EmbeddedTable& table, std::string_view request_path);

// The entry with exactly this path, or null.
const EmbeddedFile* find_asset(const EmbeddedTable& table, std::string_view path);

}  // namespace zolve::assets
