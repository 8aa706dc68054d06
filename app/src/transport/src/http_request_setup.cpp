// One hop of a request as curl sends it, and what a followed redirect changes in it.

#include "http_request_setup.hpp"

#include <curl/curl.h>

#include <initializer_list>
#include <string_view>

#include "ascii.hpp"
#include "http_connect_route.hpp"

namespace zolve::transport::detail {

namespace {

using transfer::Slist;

// 256 KiB pieces to the sink, in place of curl's default buffer size.
constexpr long kStreamingBufferBytes = 256L * 1024;

// Compared ignoring ASCII case, so "content-type" matches "Content-Type".
bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equal_ignoring_ascii_case(header.first, name)) {
            return true;
        }
    }
    return false;
}

void remove_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& header) {
        for (std::string_view name : names) {
            if (equal_ignoring_ascii_case(header.first, name)) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

// Puts one hop onto the easy handle: header list, method and body, limits and TLS, source binding,
// callbacks, and finally the pinned route. Strings and lists curl keeps pointers to are stored in
// `exchange`, which outlives the transfer.
Result<void> configure(Exchange& exchange, const HttpClientConfig& config, const Hop& hop,
                       const transfer::ConnectRoute& route, std::chrono::milliseconds timeout) {
    CURL* easy = exchange.easy;
    exchange.method = hop.method;
    exchange.url = hop.url.text;
    Slist headers;
    const auto append = [&](const std::string& line) {
        return transfer::append_line(headers, line);
    };
    bool appended = true;
    // The request's headers go first; a default header is added only when the request has no
    // header of that name.
    for (const auto& [name, value] : hop.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        appended = appended && append(value.empty() ? name + ";" : name + ": " + value);
    }
    for (const auto& [name, value] : config.default_headers) {
        if (!has_header(hop.headers, name)) {
            appended = appended && append(name + ": " + value);
        }
    }
    // Keep curl from adding headers of its own the request did not ask for.
    for (const char* name : {"Content-Type", "Expect"}) {
        if (!has_header(hop.headers, name)) {
            appended = appended && append(std::string(name) + ":");
        }
    }
    // One failed append fails the whole setup, since `appended` stays false.
    if (!appended) {
        return fail("out of memory");
    }
    exchange.headers = std::move(headers);

    CURLcode code = CURLE_OK;
    // The first refused option sticks in `code` and every later one is skipped, so one error is
    // reported at the end.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_URL, exchange.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are decided by redirect_policy
    if (hop.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (hop.streams_body) {
        // An unknown size is passed as -1, which tells curl the length is not known in advance.
        const auto& size = hop.stream->source->size;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, size ? static_cast<curl_off_t>(*size) : curl_off_t{-1});
        set(CURLOPT_READFUNCTION, &Exchange::on_read);
        set(CURLOPT_READDATA, &exchange);
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    } else if (hop.body) {
        // Copied into the exchange because curl reads POSTFIELDS from this buffer during the
        // transfer, without copying it.
        exchange.body = *hop.body;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
        set(CURLOPT_POSTFIELDS, exchange.body.data());
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    } else if (hop.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
    set(CURLOPT_HTTPHEADER, exchange.headers.get());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_PIPEWAIT, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty()) {
        set(CURLOPT_CAINFO, config.ca_file.c_str());
    }
    if (code == CURLE_OK) {
        code = bind_source(easy, config, exchange.source);
    }
    set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    // Refuses an announced length at once; on_body bounds the rest. A
    // streamed body is bounded by its sink.
    exchange.stream = hop.stream;
    exchange.max_body_bytes = hop.max_body_bytes;
    // Only an in-memory body gets curl's file-size cap; a streamed body is left to its sink.
    if (!hop.stream) {
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(hop.max_body_bytes));
    } else {
        // Streamed bodies are the large ones (packages, speed tests): larger
        // pieces mean fewer hand-overs to the sink.
        set(CURLOPT_BUFFERSIZE, kStreamingBufferBytes);
    }
    set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_ERRORBUFFER, exchange.error);
    if (code != CURLE_OK) {
        return fail("curl option refused: {}", curl_easy_strerror(code));
    }
    // Applied last, and only once every option above was accepted.
    return transfer::apply_route(easy, route, exchange.route_lists);
}

// Rewrites a hop for its redirect. 303 turns anything but HEAD into a body-less GET; 301 and 302
// do so only for POST. A PUT met by 302 keeps its method and body.
void follow(Hop& hop, long status, RequestUrl next) {
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
        hop.streams_body = false;
        remove_headers(hop.headers,
                       {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    // Any change of host, port or scheme drops credential and cookie headers, so they are not sent
    // to another origin.
    if (next.host != hop.url.host || next.port != hop.url.port || next.scheme != hop.url.scheme) {
        remove_headers(hop.headers,
                       {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
    }
    hop.url = std::move(next);
}

}  // namespace zolve::transport::detail
