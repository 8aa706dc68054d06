#include "zolve/transfer/url_pieces.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "zolve/transfer/ascii_host.hpp"
#include "zolve/transfer/curl_handles.hpp"

namespace zolve::transfer {
namespace {

std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) {
        return {};
    }
    CurlText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::expected<UrlPieces, std::string> take_apart(CURLU* url, const UrlParseOptions& options) {
    std::string host = part(url, CURLUPART_HOST);
    if (host.empty()) {
        return std::unexpected(std::string("empty host"));
    }
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    } else {
        // curl keeps an internationalised host as written; DNS and TLS need
        // its ASCII form, and curl must be handed the same.
        auto ascii = ascii_host_name(host);
        if (!ascii) {
            return std::unexpected(std::move(ascii.error()));
        }
        if (*ascii != host) {
            if (curl_url_set(url, CURLUPART_HOST, ascii->c_str(), 0) != CURLUE_OK) {
                return std::unexpected("invalid host name '" + *ascii + "'");
            }
            host = std::move(*ascii);
        }
    }
    if (options.drop_query && curl_url_set(url, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK) {
        return std::unexpected(std::string("out of memory"));
    }
    UrlPieces parts;
    parts.text = part(url, CURLUPART_URL);
    parts.scheme = lower(part(url, CURLUPART_SCHEME));
    parts.host = lower(std::move(host));
    parts.user = part(url, CURLUPART_USER);
    parts.password = part(url, CURLUPART_PASSWORD);
    if (parts.text.empty()) {
        return std::unexpected(std::string("out of memory"));
    }
    parts.explicit_port = !part(url, CURLUPART_PORT).empty();
    const std::string port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const long number = std::strtol(port.c_str(), nullptr, 10);
    parts.port = static_cast<std::uint16_t>(number > 0 && number <= 65535 ? number : 0);
    return parts;
}

// Any scheme, but only absolute URLs with an authority: no scheme is guessed
// by curl.
CURLUcode set_url(CURLU* url, std::string_view text) {
    const std::string owned(text);
    return curl_url_set(url, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

}  // namespace

std::expected<UrlPieces, std::string> parse_url(std::string_view text, UrlParseOptions options) {
    CurlUrl url(curl_url());
    if (!url) {
        return std::unexpected(std::string("out of memory"));
    }
    std::string with_scheme;
    if (!options.default_scheme.empty() && text.find("://") == std::string_view::npos) {
        with_scheme = fmt::format("{}://{}", options.default_scheme, text);
        text = with_scheme;
    }
    if (const CURLUcode code = set_url(url.get(), text); code != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(code)));
    }
    return take_apart(url.get(), options);
}

std::expected<UrlPieces, std::string> resolve_url(std::string_view base,
                                                  std::string_view reference) {
    CurlUrl url(curl_url());
    if (!url) {
        return std::unexpected(std::string("out of memory"));
    }
    if (set_url(url.get(), base) != CURLUE_OK) {
        return std::unexpected(std::string("invalid base URL"));
    }
    // Set on a handle that holds a URL, a relative reference is resolved
    // against it.
    if (const CURLUcode code = set_url(url.get(), reference); code != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(code)));
    }
    return take_apart(url.get(), {});
}

std::string url_host(std::string_view host) {
    return host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
}

}  // namespace zolve::transfer
