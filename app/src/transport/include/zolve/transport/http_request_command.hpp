#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/http_error.hpp"

namespace zolve::transport {

// The `req` argument of `http_request`.
struct HttpRequest {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
    std::uint64_t timeout_ms = 0;  // 0: none
};

// Reads `req`: method, url, headers (object of strings) and timeoutMs are
// required, body is a string or null; other keys are ignored.
Result<HttpRequest> read_http_request(const json::ObjectReader& req);

// The command's answer: header names in lower case, the last of a repeated
// name kept, values that are not visible ASCII left out; the body as UTF-8
// with U+FFFD for invalid bytes.
struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// {"status": ..., "headers": {...}, "body": ...} in this key order.
std::string http_response_json(const HttpResponse& response);

// The body of the `http_request` command.
async::Awaitable<std::expected<HttpResponse, HttpError>> http_request(HttpClient client,
                                                                      HttpRequest request);

}  // namespace zolve::transport
