#include "zolve/transport/request_url.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "ascii.hpp"
#include "curl_url.hpp"

namespace zolve::transport {
namespace {

using dns::CurlText;
using dns::CurlUrl;

std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) {
        return {};
    }
    CurlText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
}

std::expected<RequestUrl, std::string> take_apart(CURLU* url) {
    RequestUrl parsed;
    parsed.text = part(url, CURLUPART_URL);
    parsed.scheme = part(url, CURLUPART_SCHEME);
    parsed.host = part(url, CURLUPART_HOST);
    if (parsed.host.size() >= 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
        parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
    }
    parsed.host = ascii_lower(parsed.host);
    if (parsed.text.empty() || parsed.host.empty()) {
        return std::unexpected(std::string("empty host"));
    }
    const std::string port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const long number = std::strtol(port.c_str(), nullptr, 10);
    parsed.port = static_cast<std::uint16_t>(number > 0 && number <= 65535 ? number : 443);
    return parsed;
}

// Only absolute URLs with an authority; no scheme is guessed.
std::expected<RequestUrl, std::string> parse_absolute(CURLU* url, std::string_view text) {
    const std::string owned(text);
    const CURLUcode code =
        curl_url_set(url, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(code)));
    }
    return take_apart(url);
}

}  // namespace

std::expected<RequestUrl, HttpError> parse_request_url(std::string_view text) {
    CurlUrl url(curl_url());
    if (!url) {
        return std::unexpected(network_error("invalid request URL: out of memory"));
    }
    auto parsed = parse_absolute(url.get(), text);
    if (!parsed) {
        return std::unexpected(
            network_error(fmt::format("invalid request URL: {}", parsed.error())));
    }
    if (parsed->scheme != "https") {
        return std::unexpected(network_error(fmt::format(
            "blocked request: the '{}' scheme is not allowed, only https", parsed->scheme)));
    }
    return std::move(*parsed);
}

std::expected<RequestUrl, std::string> resolve_reference(const RequestUrl& base,
                                                         std::string_view reference) {
    CurlUrl url(curl_url());
    if (!url) {
        return std::unexpected(std::string("out of memory"));
    }
    if (curl_url_set(url.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::unexpected(std::string("invalid base URL"));
    }
    // Set on a handle that holds a URL, a relative reference is resolved
    // against it.
    const std::string owned(reference);
    const CURLUcode code =
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return std::unexpected(std::string(curl_url_strerror(code)));
    }
    return take_apart(url.get());
}

}  // namespace zolve::transport
