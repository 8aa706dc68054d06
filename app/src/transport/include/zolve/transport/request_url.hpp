#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zolve/transport/http_error.hpp"

namespace zolve::transport {

// An absolute https URL taken apart.
struct RequestUrl {
    std::string text;    // normalised by the URL parser
    std::string scheme;  // lower case
    std::string host;    // ASCII form (an internationalised name converted), no IPv6 brackets
    std::uint16_t port = 443;
};

// An absolute URL; only the https scheme is admitted, so nothing is ever sent
// in the clear. Fails with ERR_NETWORK.
std::expected<RequestUrl, HttpError> parse_request_url(std::string_view text);

// `reference` (absolute or relative, as a Location header gives it) resolved
// against `base`, any scheme; the URL parser's reason on failure.
std::expected<RequestUrl, std::string> resolve_reference(const RequestUrl& base,
                                                         std::string_view reference);

}  // namespace zolve::transport
