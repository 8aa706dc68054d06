// One exchange with curl: the response read within its body limit, or streamed to a sink.

#include "http_exchange.hpp"

#include <fmt/format.h>

#include "ascii.hpp"

namespace zolve::transport::detail {

namespace {

// "32 MiB" for whole mebibytes, otherwise the byte count.
std::string size_text(std::size_t bytes) {
    // For example, 33554432 bytes gives "32 MiB", while 1000000 and 0 give "1000000 bytes" and "0
    // bytes".
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return bytes != 0 && bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB)
                                           : fmt::format("{} bytes", bytes);
}

}  // namespace

// 300 and 304 are not followed: they count as final responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* location_of(const HeaderList& headers) {
    const std::string* found = nullptr;
    for (const auto& header : headers) {
        // Header names are stored lower-cased by on_header, so an exact match is enough; with
        // several Location headers the last wins.
        if (header.first == "location") {
            found = &header.second;
        }
    }
    return found;
}

std::optional<std::string> Exchange::body_limit_cause(CURLcode code) const {
    // Covers both ends of the limit: this code's own flag from on_body, and curl's refusal of a
    // length announced above MAXFILESIZE.
    if (!body_too_large && code != CURLE_FILESIZE_EXCEEDED) {
        return std::nullopt;
    }
    return fmt::format("the response body is larger than {}", size_text(max_body_bytes));
}

// curl calls this once per head line, status lines and the blank line that ends a head included;
// returning anything but `bytes` aborts the transfer.
std::size_t Exchange::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new response head (after an interim 1xx or a proxy's answer).
        exchange->response.headers.clear();
        return bytes;
    }
    if (line.empty()) {
        // The end of a head; a proxy's answer to CONNECT and interim
        // answers leave the response code below 200.
        long status = 0;
        curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
        if (exchange->stream && status >= 200 && !exchange->deliver_head(status)) {
            return 0;
        }
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // Lines with no colon or an empty name are ignored, not failed.
    if (colon == std::string_view::npos || colon == 0) {
        return bytes;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    // Names are lower-cased and values trimmed of spaces and tabs; repeated names are all kept in
    // order.
    exchange->response.headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
    return bytes;
}

bool Exchange::deliver_head(long status) {
    // Idempotent: a second call, or any call on a redirect hop, changes nothing and lets the
    // transfer continue.
    if (head_delivered || redirect_hop) {
        return true;
    }
    response.status = status;
    // A redirect with a Location is held back because send_hops will follow it; a 3xx without one
    // is final and goes to the sink.
    if (is_redirect(status) && location_of(response.headers) != nullptr) {
        redirect_hop = true;
        return true;
    }
    head_delivered = true;
    bool go_on = false;
    const bool open = stream->with_open([&] {
        const ResponseHead head{status, response.headers};
        // A sink without on_head counts as proceed.
        go_on = !stream->sink.on_head || stream->sink.on_head(head) == SinkAnswer::proceed;
        stream->stopped = !go_on;
    });
    return open && go_on;
}

std::size_t Exchange::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange->stream) {
        return exchange->stream_piece(std::string_view(data, bytes)) ? bytes : 0;
    }
    // Written as a subtraction against the remaining room so the sum cannot overflow: with a limit
    // of 100, 90 bytes held and a 20-byte piece, 20 exceeds the 10 left.
    if (bytes > exchange->max_body_bytes - exchange->response.body.size()) {
        exchange->body_too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    exchange->response.body.append(data, bytes);
    return bytes;
}

bool Exchange::stream_piece(std::string_view piece) {
    // Shows the head here if the header callback has not, reading the status from curl.
    if (!head_delivered && !redirect_hop) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (!deliver_head(status)) {
            return false;
        }
    }
    // A followed redirect's body is discarded, but the transfer still runs to its end.
    if (redirect_hop) {
        return true;
    }
    bool go_on = false;
    const bool open = stream->with_open([&] {
        go_on = !stream->sink.on_piece || stream->sink.on_piece(piece) == SinkAnswer::proceed;
        stream->stopped = !go_on;
    });
    return open && go_on;
}

std::size_t Exchange::on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    // Stays at abort when the stream is already closed, so curl stops reading instead of calling
    // into a source that may be gone.
    std::size_t written = CURL_READFUNC_ABORT;
    exchange->stream->with_open(
        [&] { written = exchange->stream->source->read(std::span<char>(buffer, size * count)); });
    return written;
}

}  // namespace zolve::transport::detail
