/*
 * Turns URL text into a RequestUrl, either for a new request, which must be https, or for a
 * redirect target resolved against the current URL.
 */
#include "zolve/transport/request_url.hpp"

#include <fmt/format.h>

#include "zolve/transfer/url_pieces.hpp"

namespace zolve::transport {
namespace {

std::expected<RequestUrl, std::string> request_url_of(
    std::expected<transfer::UrlPieces, std::string> parts) {
    if (!parts) {
        return std::unexpected(std::move(parts.error()));
    }
    return RequestUrl{std::move(parts->text), std::move(parts->scheme), std::move(parts->host),
                      parts->port != 0 ? parts->port : std::uint16_t{443}};
}

}  // namespace

std::expected<RequestUrl, HttpError> parse_request_url(std::string_view text) {
    auto parsed = request_url_of(transfer::parse_url(text));
    if (!parsed) {
        // Parse failures and non-https schemes both reach the caller as network errors.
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
    // No scheme check happens here; the result carries whatever scheme the reference resolves to.
    return request_url_of(transfer::resolve_url(base.text, reference));
}

}  // namespace zolve::transport
