/*
 * Derives a content type from the extension of a path's final segment, by a linear,
 * case-insensitive scan of a fixed table. is_html reuses that scan, so ".htm" counts as HTML as
 * well.
 */
#include "zolve/assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace zolve::assets {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},        {"xml", "application/xml"},
    {"wasm", "application/wasm"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},
    {"svg", "image/svg+xml"},     {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},
}};

// The cast to unsigned char is needed because std::tolower on a negative char is undefined.
// Strings of different lengths compare unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view extension_of(std::string_view path) {
    // Only the text after the last '/' counts, so "/assets.js/chunk" has no extension. When there
    // is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is used.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: "/.hidden" yields an empty extension,
    // which matches no table entry.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const std::string_view extension = extension_of(path);
    for (const auto& [known, type] : kTypes) {
        if (equals_ignoring_case(extension, known)) {
            return type;
        }
    }
    return "application/octet-stream";
}

bool is_html(std::string_view path) {
    return content_type_for(path) == "text/html";
}

}  // namespace zolve::assets
