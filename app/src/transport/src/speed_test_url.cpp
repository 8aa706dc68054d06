/*
 * Checks that a speed test URL is an https URL to the host fixed at build time, and turns it into
 * a RequestUrl.
 */
#include <fmt/format.h>

#include "zolve/transfer/url_pieces.hpp"
#include "zolve/transport/speed_test_clients.hpp"

#ifndef ZOLVE_SPEED_TEST_HOST
#error "ZOLVE_SPEED_TEST_HOST must be defined by the build (ZOLVE_WEB_SPEED_TEST_HOST)"
#endif

namespace zolve::transport {

std::string_view speed_test_host() {
    return ZOLVE_SPEED_TEST_HOST;
}

Result<RequestUrl> check_speed_test_url(std::string_view text) {
    auto parts = transfer::parse_url(text);
    if (!parts) {
        return fail("invalid speed test URL: {}", parts.error());
    }
    // The host must equal speed_test_host() exactly, so a subdomain of it is refused; the port is
    // not checked.
    if (parts->scheme != "https" || parts->host != speed_test_host()) {
        return fail("blocked speed test URL: {}", text);
    }
    // A URL with no explicit port gets 443.
    return RequestUrl{std::move(parts->text), std::move(parts->scheme), std::move(parts->host),
                      parts->port != 0 ? parts->port : std::uint16_t{443}};
}

}  // namespace zolve::transport
