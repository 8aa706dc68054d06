/*
 * Bridges a JSON request object to the HTTP client and its answer back to JSON. read_http_request
 * takes method, url, headers, an optional body and timeoutMs, failing on the first missing or
 * mistyped field. http_request then parses the URL, checks the method and each header, sends
 * through HttpClient::send, and filters the reply that http_response_json writes out as status,
 * headers and body.
 */
#include "zolve/transport/http_request_command.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ascii.hpp"
#include "zolve/base/text.hpp"

namespace zolve::transport {
namespace {

// RFC 9110 token characters: what a method and a header name are made of.
bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Any byte outside letters, digits and these symbols fails, so spaces, separators and
        // non-ASCII bytes are rejected.
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A value a request may carry: no control characters but tab (so no line
// breaks that would start a header of their own).
bool is_request_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL counts as a control character too; bytes of 0x80 and above pass.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

// What the page receives: visible ASCII, space and tab only.
bool is_visible_ascii(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Stricter than the request check: bytes of 0x80 and above fail as well.
        if (!((byte >= 0x20 && byte < 0x7f) || byte == '\t')) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<HttpRequest> read_http_request(const json::ObjectReader& req) {
    HttpRequest request;
    auto method = req.string("method");
    if (!method) {
        return fail(std::move(method.error()));
    }
    auto url = req.string("url");
    if (!url) {
        return fail(std::move(url.error()));
    }
    auto headers = req.object("headers");
    if (!headers) {
        return fail(std::move(headers.error()));
    }
    for (const auto& [name, value] : headers->value().items()) {
        // One non-string value fails the whole request, with a message that names the header.
        if (!value.is_string()) {
            return fail(headers->describe(name, "must be a string"));
        }
        request.headers.emplace(name, value.get<std::string>());
    }
    auto body = req.optional_string("body");
    if (!body) {
        return fail(std::move(body.error()));
    }
    auto timeout = req.u64("timeoutMs");
    if (!timeout) {
        return fail(std::move(timeout.error()));
    }
    request.method = std::move(*method);
    request.url = std::move(*url);
    request.body = std::move(*body);
    request.timeout_ms = *timeout;
    return request;
}

std::string http_response_json(const HttpResponse& response) {
    nlohmann::ordered_json object;
    object["status"] = response.status;
    // Set first so the reply always has a headers object, even an empty one.
    object["headers"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : response.headers) {
        object["headers"][name] = value;
    }
    object["body"] = response.body;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

async::Awaitable<std::expected<HttpResponse, HttpError>> http_request(HttpClient client,
                                                                      HttpRequest request) {
    auto url = parse_request_url(request.url);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    OutgoingRequest outgoing;
    outgoing.url = std::move(*url);
    // Upper-cased before the check, so "get" is sent as "GET".
    outgoing.method = ascii_upper(request.method);
    if (!is_token(outgoing.method)) {
        co_return std::unexpected(network_error("invalid method: invalid HTTP method"));
    }
    for (auto& [name, value] : request.headers) {
        if (!is_token(name)) {
            co_return std::unexpected(
                network_error(fmt::format("invalid header name '{}': invalid HTTP header name",
                                          text::decode_utf8_lossy(name))));
        }
        if (!is_request_header_value(value)) {
            co_return std::unexpected(
                network_error("invalid header value: failed to parse header value"));
        }
        outgoing.headers.emplace_back(name, std::move(value));
    }
    // A timeoutMs of 0 means no overall limit, as send_within treats it.
    outgoing.timeout = std::chrono::milliseconds(request.timeout_ms);
    outgoing.body = std::move(request.body);
    auto received = co_await client.send(std::move(outgoing));
    if (!received) {
        co_return std::unexpected(std::move(received.error()));
    }
    HttpResponse response;
    response.status = received->status;
    for (auto& [name, value] : received->headers) {
        // Headers with non-ASCII or control bytes are dropped silently; for a repeated name, the
        // last value kept wins.
        if (is_visible_ascii(value)) {
            response.headers.insert_or_assign(name, std::move(value));
        }
    }
    // Body bytes that are not valid UTF-8 are replaced during decoding, not rejected.
    response.body = text::decode_utf8_lossy(received->body);
    co_return response;
}

}  // namespace zolve::transport
