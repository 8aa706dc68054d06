// Feeds arbitrary bytes to what reads the page's input here: the
// `http_request` argument reader and the request URL check. Neither may
// crash, and an admitted URL must be https with a host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zolve/transport/http_request_command.hpp"
#include "zolve/transport/request_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolve::transport;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = parse_request_url(text); url && (url->scheme != "https" || url->host.empty())) {
        std::abort();
    }
    auto document = zolve::json::parse(text);
    if (!document) {
        return 0;
    }
    if (auto reader = zolve::json::ObjectReader::root(*document)) {
        if (auto request = read_http_request(*reader)) {
            (void)parse_request_url(request->url);
        }
    }
    return 0;
}
