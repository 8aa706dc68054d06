#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zolve::transfer {

// An absolute URL taken apart by curl's URL parser, the one that will fetch
// it, so that what we check is what curl connects to.
struct UrlPieces {
    std::string text;        // normalised, with the host in its ASCII form
    std::string scheme;      // lower case
    std::string host;        // ASCII form, ASCII letters lower case, no IPv6 brackets
    std::uint16_t port = 0;  // as written, else the scheme's default (0: none known)
    bool explicit_port = false;
    std::string user;      // as written (percent-encoded); empty when absent
    std::string password;  // as written (percent-encoded); empty when absent
};

struct UrlParseOptions {
    // Used when the text has no "scheme://" (proxy settings may omit it).
    std::string_view default_scheme;
    // Leaves the query out of `text` (a DNS-over-HTTPS request posts to the path).
    bool drop_query = false;
};

// The only URL parser of the transport: absolute URLs with a host; any scheme.
// Fails with the parser's reason, or with the reason an internationalised
// host has no ASCII form.
std::expected<UrlPieces, std::string> parse_url(std::string_view text,
                                                UrlParseOptions options = {});

// `reference` (absolute or relative, as a Location header gives it) resolved
// against the absolute URL `base`.
std::expected<UrlPieces, std::string> resolve_url(std::string_view base,
                                                  std::string_view reference);

// "host" or "[v6]" as a URL or a curl option writes a host.
std::string url_host(std::string_view host);

}  // namespace zolve::transfer
