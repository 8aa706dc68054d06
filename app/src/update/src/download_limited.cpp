/*
 * Fetches one URL into memory under a size limit and a progress-based stall timeout.
 * download_limited races the client's streaming send against stall_watchdog. The sink from
 * sink_into fills a Collected record and raises its notifier on the head and on each accepted
 * piece, which restarts the watchdog's wait. Afterwards the record and the outcome become one
 * message in a fixed order: stall, transport failure before or after the head, over the limit,
 * then a non-2xx status.
 */
#include "zolve/update/download_limited.hpp"

#include <fmt/format.h>

#include <charconv>

#include "zolve/base/async/notifier.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/time/timeout.hpp"

namespace zolve::update {

namespace {

// What the sink collects on the transfer thread; read by the awaiting side
// only after the transfer has ended.
struct Collected {
    async::Notifier progress;  // raised by the head and by every piece
    std::string body;
    // Copied from the profile; the body never grows past it.
    std::size_t limit = 0;
    long status = 0;
    bool head_seen = false;
    bool too_large = false;
};

// Returns the first content-length header whose whole value is a decimal number. A malformed value
// is skipped and later headers are still tried, and only the lower-case name matches.
std::optional<std::size_t> announced_length(const transport::HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (name == "content-length") {
            std::size_t length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (error == std::errc() && end == value.data() + value.size()) {
                return length;
            }
        }
    }
    return std::nullopt;
}

transport::ResponseSink sink_into(Collected& collected) {
    // Both callbacks hold a reference to `collected`, which lives in the download_limited frame
    // and so must outlive the send.
    return transport::ResponseSink{[&collected](const transport::ResponseHead& head) {
                                       collected.head_seen = true;
                                       collected.status = head.status;
                                       collected.progress.notify_all();
                                       // A non-2xx head is recorded and stops the transfer; the
                                       // caller reports the status.
                                       if (head.status < 200 || head.status > 299) {
                                           return transport::SinkAnswer::stop;
                                       }
                                       // One allocation for an announced body within the limit, so
                                       // a large package is not held twice while the buffer grows.
                                       if (auto length = announced_length(head.headers);
                                           length && *length <= collected.limit) {
                                           collected.body.reserve(*length);
                                       }
                                       return transport::SinkAnswer::proceed;
                                   },
                                   [&collected](std::string_view piece) {
                                       // body.size() never exceeds limit, so the subtraction
                                       // cannot wrap. A body of exactly `limit` bytes is accepted.
                                       if (piece.size() > collected.limit - collected.body.size()) {
                                           collected.too_large = true;
                                           return transport::SinkAnswer::stop;
                                       }
                                       collected.body.append(piece);
                                       collected.progress.notify_all();
                                       return transport::SinkAnswer::proceed;
                                   }};
}

// Completes once `stall` passes without a notice of progress.
async::Awaitable<void> stall_watchdog(time::TimeSource& time, async::Notifier& progress,
                                      time::Duration stall) {
    for (;;) {
        // The epoch is read before waiting, so a notice arriving in between ends the wait at once
        // instead of being lost. Each notice starts a fresh `stall` period, and only a full period
        // without one completes the watchdog.
        const std::uint64_t seen = progress.epoch();
        auto woke = co_await time::timeout(time, stall, progress.wait_past(seen));
        if (!woke) {
            co_return;
        }
    }
}

}  // namespace

// Whole seconds print bare; otherwise three millisecond digits are kept with trailing zeros
// removed. 20 s gives "20s", 250 ms gives "0.25s" and 1500 ms gives "1.5s", and anything below a
// millisecond is truncated.
std::string seconds_text(time::Duration span) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    if (millis % 1000 == 0) {
        return fmt::format("{}s", millis / 1000);
    }
    std::string text = fmt::format("{}.{:03}", millis / 1000, millis % 1000);
    // Cannot reach the point, since a non-zero millisecond part leaves a non-zero digit.
    while (text.back() == '0') {
        text.pop_back();
    }
    return text + "s";
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

async::Awaitable<Result<std::string>> download_limited(const transport::HttpClient& client,
                                                       time::TimeSource& time, std::string url,
                                                       DownloadProfile profile) {
    auto parsed = transport::parse_request_url(url);
    if (!parsed) {
        co_return fail(std::move(parsed.error().message));
    }
    // Only a profile with `total` sets a request timeout. The package profile has none, so a
    // package download that keeps making progress is bounded only by the size limit.
    transport::OutgoingRequest request{"GET", std::move(*parsed), {}, std::nullopt};
    if (profile.total) {
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*profile.total);
    }
    Collected collected;
    collected.limit = profile.limit;
    auto raced = co_await async::first_of_biased(
        client.send_streaming(std::move(request), sink_into(collected)),
        stall_watchdog(time, collected.progress, profile.stall));
    // Index 1 is the watchdog, which completes only after `stall` passes without progress.
    if (raced.index() == 1) {
        co_return fail("{} stalled for {}", url, seconds_text(profile.stall));
    }
    auto& outcome = std::get<0>(raced);
    if (!outcome) {
        // Whether the head arrived decides between a connection failure and a failure mid-body.
        if (!collected.head_seen) {
            co_return fail("could not reach {}: {}", url, outcome.error().message);
        }
        co_return fail("download from {} failed: {}", url, outcome.error().message);
    }
    // Checked before the status; too_large is set only by the piece callback.
    if (collected.too_large) {
        co_return fail("{} is larger than the {} byte limit", url, profile.limit);
    }
    const long status = outcome->head.status;
    if (status < 200 || status > 299) {
        // An unlisted status gives "" and the space is then left out, giving "404 Not Found" but
        // "599".
        const std::string_view reason = reason_phrase(status);
        co_return fail("{} answered {}{}{}", url, status, reason.empty() ? "" : " ", reason);
    }
    co_return std::move(collected.body);
}

}  // namespace zolve::update
