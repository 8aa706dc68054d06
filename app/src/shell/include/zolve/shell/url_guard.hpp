#pragma once

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::shell {

// The program's own pages are served under this scheme and host.
inline constexpr std::string_view kAppScheme = "zolve";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kMainPageUrl = "zolve://localhost/";

// A URL as the web view reports it, split by GLib's URI parser: the scheme in
// lower case, the host (empty when it has none) and the whole text unchanged.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::string text;
};

// Null when the text is not an absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Hands a URL to the system's default handler for its scheme.
class ExternalOpener {
  public:
    virtual ~ExternalOpener() = default;
    virtual Result<void> open(const std::string& uri) = 0;
};

enum class NavigationDecision { allow, refuse };

// zolve://localhost/... and exactly "about:blank". No http or https URL is
// internal: the pages have no virtual host, and such a URL would be a real
// network origin.
bool is_internal_url(const ParsedUrl& url);

// http, https, mailto and tel go to the opener with their full text (a
// failure is logged as "failed to open external link: {}"); every other
// scheme is dropped.
void open_external_url(const ParsedUrl& url, ExternalOpener& opener,
                       std::ostream& diagnostics = std::cerr);

// A navigation of the main frame: internal ones go ahead; any other is opened
// externally and refused, so the view stays where it is. A text that is not
// a URL is refused.
NavigationDecision on_navigation(std::string_view url, ExternalOpener& opener,
                                 std::ostream& diagnostics = std::cerr);

// A request for a new window (target=_blank, window.open): always refused,
// the URL opened externally whatever it is.
NavigationDecision on_new_window(std::string_view url, ExternalOpener& opener,
                                 std::ostream& diagnostics = std::cerr);

}  // namespace zolve::shell
