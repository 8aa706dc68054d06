// The HTTP client's requests: each hop through the engine, redirects and the whole time-out.

#include "zolve/transport/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "http_connect_route.hpp"
#include "http_exchange.hpp"
#include "http_request_setup.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/transfer/curl_engine.hpp"
#include "zolve/transport/redirect_policy.hpp"

// GCC 12 at -O2 takes Asio's coroutine frame allocator, once a coroutine of
// this file is inlined into its caller here, for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zolve::transport {

// Config and engine sit in one shared block: each coroutine below takes its own shared_ptr, so
// both stay alive until the last hop in flight has ended.
struct HttpClient::Shared {
    HttpClientConfig config;
    std::shared_ptr<transfer::CurlEngine> engine;
};

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<ReceivedResponse, HttpError>;

using detail::CloseOnExit;
using detail::Exchange;
using detail::Hop;
using detail::StreamState;

std::string failure_text(const RequestUrl& url, std::string_view cause) {
    return fmt::format("error sending request for url ({}): {}", url.text, cause);
}

// A failed transfer: ECONNABORTED for curl's time-outs (the request's and the
// connection's), ERR_NETWORK for everything else, with curl's own text.
HttpError map_transport_error(const RequestUrl& url, CURLcode code, const char* detail) {
    // An empty error buffer falls back to curl's generic text for the code.
    const std::string cause = detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
    HttpError error = network_error(failure_text(url, cause));
    if (code == CURLE_OPERATION_TIMEDOUT) {
        error.code = kTimeoutCode;
    }
    return error;
}

HttpError timed_out(const RequestUrl& url) {
    return HttpError{kTimeoutCode, failure_text(url, "operation timed out")};
}

// Makes exactly one HTTP exchange, never following a redirect. It pins the route, derives curl's
// time-out from the overall deadline, configures the handle, and hands the transfer to the engine.
async::Awaitable<Outcome> one_hop(std::shared_ptr<HttpClient::Shared> shared, Hop hop,
                                  std::optional<Clock::time_point> deadline) {
    const HttpClientConfig& config = shared->config;
    auto exchange = std::make_shared<Exchange>();
    if (exchange->easy == nullptr) {
        co_return std::unexpected(network_error(failure_text(hop.url, "curl could not start")));
    }
    auto route = co_await detail::route_for(config, hop.url);
    if (!route) {
        co_return std::unexpected(network_error(failure_text(hop.url, route.error())));
    }
    std::chrono::milliseconds timeout{0};
    if (deadline) {
        // The remaining time, not the full limit: with a 5000 ms deadline and 3200 ms spent on
        // earlier hops, this hop gets 1800 ms. A deadline already passed fails at once without a
        // transfer. With no deadline the 0 stays, which curl reads as no limit.
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (timeout.count() <= 0) {
            co_return std::unexpected(timed_out(hop.url));
        }
    }
    if (auto configured = detail::configure(*exchange, config, hop, *route, timeout); !configured) {
        co_return std::unexpected(network_error(failure_text(hop.url, configured.error())));
    }
    transfer::PreparedTransfer prepared{exchange->easy, exchange};
    auto performed = co_await shared->engine->perform(std::move(prepared));
    if (!performed) {
        co_return std::unexpected(network_error(failure_text(hop.url, performed.error())));
    }
    const CURLcode code = *performed;
    // A sink that answered stop makes curl end with a write error; this is checked first so that
    // stop counts as success and returns what was gathered.
    if (exchange->stream && exchange->stream->stopped) {
        co_return std::move(exchange->response);
    }
    // Checked before the generic code test: a body over its limit also ends in a write or
    // file-size error, and this gives the clearer message.
    if (auto cause = exchange->body_limit_cause(code)) {
        co_return std::unexpected(network_error(failure_text(hop.url, *cause)));
    }
    if (code != CURLE_OK) {
        co_return std::unexpected(map_transport_error(hop.url, code, exchange->error));
    }
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &exchange->response.status);
    // A head with no body piece after it (HEAD, 204, an empty body).
    if (exchange->stream && !exchange->deliver_head(exchange->response.status)) {
        co_return std::move(exchange->response);
    }
    co_return std::move(exchange->response);
}

// Runs hops until one is final: a failure, a non-redirect status, a redirect with no Location, or
// a stopped stream.
async::Awaitable<Outcome> send_hops(std::shared_ptr<HttpClient::Shared> shared,
                                    OutgoingRequest request,
                                    std::optional<Clock::time_point> deadline,
                                    std::shared_ptr<StreamState> stream) {
    Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers),
            std::move(request.body),   request.max_body_bytes, std::move(stream)};
    // With a body source the inline body is dropped, so configure takes the streaming path and
    // reads from the source.
    hop.streams_body = hop.stream && hop.stream->source;
    if (hop.streams_body) {
        hop.body.reset();
    }
    // `visited` counts hops already made, starting at 1 for the first, and redirect_policy is
    // asked with that count before each new hop.
    for (std::size_t visited = 1;; ++visited) {
        auto outcome = co_await one_hop(shared, hop, deadline);
        if (!outcome || !detail::is_redirect(outcome->status) ||
            (hop.stream && hop.stream->stopped)) {
            co_return outcome;
        }
        const std::string* location = detail::location_of(outcome->headers);
        if (location == nullptr) {
            co_return outcome;
        }
        auto next = resolve_reference(hop.url, *location);
        if (!next) {
            co_return std::unexpected(network_error(
                fmt::format("error following redirect for url ({}): {}", *location, next.error())));
        }
        if (auto refusal = redirect_policy(*next, visited)) {
            co_return std::unexpected(network_error(
                fmt::format("error following redirect for url ({}): {}", next->text, *refusal)));
        }
        // follow may turn the request into a body-less GET (a 303, or a POST met by 301 or 302);
        // only a streamed body that survives, as on 307 or 308, fails, because the source has
        // already been read.
        detail::follow(hop, outcome->status, std::move(*next));
        if (hop.streams_body) {
            co_return std::unexpected(network_error(
                fmt::format("error following redirect for url ({}): a streamed request body "
                            "cannot be sent again",
                            hop.url.text)));
        }
    }
}

}  // namespace

// Starts from real time, the default connect time-out and the proxy taken from the process
// environment. configure sends the two default headers only when the request sets no header of the
// same name, compared ignoring case.
HttpClientConfig http_client_builder(dns::DohResolver resolver) {
    HttpClientConfig config{std::move(resolver),
                            time::real_time(),
                            {},
                            kConnectTimeout,
                            {},
                            {},
                            {},
                            ProxyEnvironment::from_process()};
    config.default_headers = {{"accept", "*/*"}, {"user-agent", kUserAgent}};
    return config;
}

Result<HttpClient> HttpClient::build(HttpClientConfig config) {
    // curl would resolve a source address given by name.
    if (!config.local_address.empty() && !dns::parse_ip_address(config.local_address)) {
        return fail("the local address '{}' is not an IP address", config.local_address);
    }
    // A failed engine start is passed up as the build error; no client exists without an engine.
    auto engine = transfer::CurlEngine::start();
    if (!engine) {
        return fail(std::move(engine.error()));
    }
    auto shared = std::make_shared<Shared>(Shared{std::move(config), std::move(*engine)});
    return HttpClient(std::move(shared));
}

namespace {

async::Awaitable<Outcome> send_within(std::shared_ptr<HttpClient::Shared> shared,
                                      OutgoingRequest request,
                                      std::shared_ptr<StreamState> stream) {
    // A zero time-out means no overall limit: no deadline reaches one_hop, so curl also gets 0.
    if (request.timeout.count() <= 0) {
        co_return co_await send_hops(shared, std::move(request), std::nullopt, std::move(stream));
    }
    // Copied before `request` is moved, so the time-out message names the URL first asked for, not
    // a redirect target.
    const RequestUrl first_url = request.url;
    const std::chrono::milliseconds limit = request.timeout;
    // curl bounds each transfer itself; this bounds the whole request, name
    // resolution and redirects included.
    async::Awaitable<Outcome> work =
        send_hops(shared, std::move(request), Clock::now() + limit, std::move(stream));
    // The race covers the whole request; when the timer wins, `raced` is empty and the failure is
    // reported as a time-out on the first URL.
    auto raced = co_await time::timeout(*shared->config.time, limit, std::move(work));
    if (!raced) {
        co_return std::unexpected(timed_out(first_url));
    }
    co_return std::move(*raced);
}

}  // namespace

// No stream state, so every body is collected in memory up to the request's max_body_bytes.
async::Awaitable<Outcome> HttpClient::send(OutgoingRequest request) const {
    co_return co_await send_within(shared_, std::move(request), nullptr);
}

// A source is kept only when it has a read function; otherwise the request's own body, if any, is
// sent. The body goes to the sink, and the result carries only the head and whether the sink
// stopped.
async::Awaitable<std::expected<StreamedResponse, HttpError>> HttpClient::send_streaming(
    OutgoingRequest request, ResponseSink sink, std::optional<BodySource> source) const {
    auto stream = std::make_shared<StreamState>();
    stream->sink = std::move(sink);
    if (source && source->read) {
        stream->source = std::move(source);
    }
    // Closes the stream state even when this coroutine is destroyed before it resumes, so engine
    // callbacks cannot reach a sink that points into a frame that is gone.
    const CloseOnExit closer{stream};
    auto outcome = co_await send_within(shared_, std::move(request), stream);
    // Closed before returning, so no sink or source call can run after the caller resumes.
    stream->close();
    if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return StreamedResponse{ResponseHead{outcome->status, std::move(outcome->headers)},
                               stream->stopped};
}

}  // namespace zolve::transport
