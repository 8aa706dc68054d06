#pragma once

#include <string_view>

namespace zolve::assets {

// The content type of a served file, from its name's extension (any case);
// "application/octet-stream" when the extension is unknown.
std::string_view content_type_for(std::string_view path);

// Whether the file is a page that gets the security policy.
bool is_html(std::string_view path);

}  // namespace zolve::assets
