/*
 * Decides what the web view may show. A URL is split with GLib; only the program's own pages and
 * about:blank stay in the view. Main-frame navigations elsewhere and all new-window requests go to
 * the opener when their scheme is http, https, mailto or tel, and are dropped otherwise.
 */
#include "zolve/shell/url_guard.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zolve::shell {

namespace {

constexpr std::array<std::string_view, 4> kExternalSchemes{"http", "https", "mailto", "tel"};

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // The copy gives GLib a NUL-terminated string and is also returned as the text, untouched by
    // parsing.
    const std::string owned(text);
    GError* error = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error), &g_uri_unref);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string scheme = g_uri_get_scheme(uri.get());
    std::ranges::transform(scheme, scheme.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const char* host = g_uri_get_host(uri.get());
    return ParsedUrl{std::move(scheme), host ? host : "", owned};
}

bool is_internal_url(const ParsedUrl& url) {
    if (url.scheme == kAppScheme) {
        return url.host == kAppHost;
    }
    if (url.scheme == "about") {
        // Whole-text match: about:blank#x and about:srcdoc are refused.
        return url.text == "about:blank";
    }
    return false;
}

void open_external_url(const ParsedUrl& url, ExternalOpener& opener, std::ostream& diagnostics) {
    if (std::ranges::find(kExternalSchemes, url.scheme) == kExternalSchemes.end()) {
        return;
    }
    if (auto opened = opener.open(url.text); !opened) {
        diagnostics << "failed to open external link: " << opened.error() << '\n';
        diagnostics.flush();
    }
}

NavigationDecision on_navigation(std::string_view url, ExternalOpener& opener,
                                 std::ostream& diagnostics) {
    const auto parsed = parse_url(url);
    if (!parsed) {
        return NavigationDecision::refuse;
    }
    if (is_internal_url(*parsed)) {
        return NavigationDecision::allow;
    }
    open_external_url(*parsed, opener, diagnostics);
    return NavigationDecision::refuse;
}

NavigationDecision on_new_window(std::string_view url, ExternalOpener& opener,
                                 std::ostream& diagnostics) {
    if (const auto parsed = parse_url(url)) {
        open_external_url(*parsed, opener, diagnostics);
    }
    return NavigationDecision::refuse;
}

}  // namespace zolve::shell
