#include "zolve/transport/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>

#include "ascii.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transfer/curl_engine.hpp"
#include "zolve/transfer/curl_handles.hpp"
#include "zolve/transport/proxy_choice.hpp"
#include "zolve/transport/redirect_policy.hpp"

// GCC 12 at -O2 takes Asio's coroutine frame allocator, once a coroutine of
// this file is inlined into its caller here, for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zolve::transport {

struct HttpClient::Shared {
    HttpClientConfig config;
    std::shared_ptr<transfer::CurlEngine> engine;
};

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<ReceivedResponse, HttpError>;

using transfer::Slist;

constexpr long kStreamingBufferBytes = 256L * 1024;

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

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* location_of(const HeaderList& headers) {
    const std::string* found = nullptr;
    for (const auto& header : headers) {
        if (header.first == "location") {
            found = &header.second;
        }
    }
    return found;
}

// The caller's sink and body source of a streamed request, shared with the
// engine's thread. The awaiting side closes it when it ends, after which
// neither is called again: both may point into the caller's frame.
struct StreamState {
    std::mutex mutex;
    bool open = true;
    ResponseSink sink;
    std::optional<BodySource> source;
    bool stopped = false;  // the sink answered stop

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }

    // Runs `call` under the lock while open; false when closed.
    template <typename F>
    bool with_open(F&& call) {
        std::lock_guard lock(mutex);
        if (!open) {
            return false;
        }
        call();
        return true;
    }
};

struct CloseOnExit {
    std::shared_ptr<StreamState> stream;
    ~CloseOnExit() {
        if (stream) {
            stream->close();
        }
    }
};

// One request-response exchange with curl; kept alive by the engine until
// curl has let go of it.
struct Exchange {
    CURL* easy = curl_easy_init();
    Slist headers;
    transfer::RouteLists route_lists;
    std::string method;
    std::string url;
    std::string body;
    std::string interface_name;
    std::string bind_device;
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
    bool body_too_large = false;
    ReceivedResponse response;
    // Set for a streamed request: the body goes to its sink, not `response`.
    std::shared_ptr<StreamState> stream;
    bool head_delivered = false;
    bool redirect_hop = false;  // a followed redirect: its body is dropped
    char error[CURL_ERROR_SIZE] = {};

    ~Exchange() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }

    // Binds each connection's fresh socket to the device before it connects;
    // a refusal fails the connection rather than letting it leave elsewhere.
    static int on_socket(void* user, curl_socket_t socket, curlsocktype purpose) {
        const auto* exchange = static_cast<const Exchange*>(user);
        if (purpose != CURLSOCKTYPE_IPCXN || exchange->bind_device.empty()) {
            return CURL_SOCKOPT_OK;
        }
        const int bound =
            setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, exchange->bind_device.data(),
                       static_cast<socklen_t>(exchange->bind_device.size()));
        return bound == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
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
        exchange->response.headers.emplace_back(ascii_lower(line.substr(0, colon)),
                                                std::string(value));
        return bytes;
    }

    // Shows the final head to the sink once; a followed redirect's head is
    // kept back. False when the transfer must stop.
    bool deliver_head(long status) {
        if (head_delivered || redirect_hop) {
            return true;
        }
        response.status = status;
        if (is_redirect(status) && location_of(response.headers) != nullptr) {
            redirect_hop = true;
            return true;
        }
        head_delivered = true;
        bool go_on = false;
        const bool open = stream->with_open([&] {
            const ResponseHead head{status, response.headers};
            go_on = !stream->sink.on_head || stream->sink.on_head(head) == SinkAnswer::proceed;
            stream->stopped = !go_on;
        });
        return open && go_on;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* exchange = static_cast<Exchange*>(user);
        const std::size_t bytes = size * count;
        if (exchange->stream) {
            return exchange->stream_piece(std::string_view(data, bytes)) ? bytes : 0;
        }
        if (bytes > exchange->max_body_bytes - exchange->response.body.size()) {
            exchange->body_too_large = true;
            return 0;  // curl ends the transfer with a write error
        }
        exchange->response.body.append(data, bytes);
        return bytes;
    }

    bool stream_piece(std::string_view piece) {
        if (!head_delivered && !redirect_hop) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (!deliver_head(status)) {
                return false;
            }
        }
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

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* exchange = static_cast<Exchange*>(user);
        std::size_t written = CURL_READFUNC_ABORT;
        exchange->stream->with_open([&] {
            written = exchange->stream->source->read(std::span<char>(buffer, size * count));
        });
        return written;
    }
};

struct Hop {
    std::string method;
    RequestUrl url;
    HeaderList headers;
    std::optional<std::string> body;
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
    std::shared_ptr<StreamState> stream;
    bool streams_body = false;  // this hop sends the stream's body source
};

// "32 MiB" for whole mebibytes, otherwise the byte count.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return bytes != 0 && bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB)
                                           : fmt::format("{} bytes", bytes);
}

std::string failure_text(const RequestUrl& url, std::string_view cause) {
    return fmt::format("error sending request for url ({}): {}", url.text, cause);
}

// Our resolver's addresses for `host` at `port` (an IP literal's own), for
// curl to take instead of asking the system resolver. With `ipv4_only` only
// the IPv4 addresses: curl drops a pinned entry that holds none of the family
// a transfer can use and would look the name up itself.
async::Awaitable<std::expected<transfer::PinnedHost, std::string>> pin_host(
    const dns::DohResolver& resolver, std::string host, std::uint16_t port, bool ipv4_only) {
    std::expected<std::vector<dns::IpAddress>, dns::ResolveError> addresses;
    if (const auto literal = dns::parse_ip_address(host)) {
        addresses = std::vector<dns::IpAddress>{*literal};
    } else {
        addresses = co_await resolver.resolve(host);
    }
    if (!addresses) {
        co_return std::unexpected(fmt::format("dns error: {}", addresses.error().message));
    }
    if (addresses->empty()) {
        co_return std::unexpected(std::string("dns error: no addresses"));
    }
    if (ipv4_only) {
        std::erase_if(*addresses, [](const auto& address) { return !address.is_v4(); });
        if (addresses->empty()) {
            co_return std::unexpected(
                fmt::format("dns error: '{}' has only IPv6 addresses and this request can reach "
                            "IPv4 ones only",
                            host));
        }
    }
    co_return transfer::PinnedHost{std::move(host), port, std::move(*addresses)};
}

// Where one hop connects: straight to the target, or through the proxy that
// choose_proxy picked. Every name curl will dial is pinned here (the target's
// unless a proxy that takes names carries it, and the proxy's), and curl is
// told to follow exactly this choice.
async::Awaitable<std::expected<transfer::ConnectRoute, std::string>> route_for(
    const HttpClientConfig& config, const RequestUrl& url) {
    auto proxy = choose_proxy(url.host, config.proxy);
    if (!proxy) {
        co_return std::unexpected(std::move(proxy.error()));
    }
    transfer::ConnectRoute route;
    struct Name {
        std::string host;
        std::uint16_t port;
        bool ipv4_only;
    };
    // From an IPv4 source address every connection is IPv4; a SOCKS4 proxy
    // carries IPv4 targets only (curl then looks the target up for IPv4).
    const bool from_ipv4 =
        !config.local_address.empty() && dns::parse_ip_address(config.local_address)->is_v4();
    std::vector<Name> names;
    if (!*proxy || (*proxy)->target_resolved_here()) {
        names.push_back(
            {url.host, url.port, from_ipv4 || (*proxy && (*proxy)->scheme == "socks4")});
    }
    if (*proxy) {
        route.proxy_url = (*proxy)->url();
        names.push_back({(*proxy)->host, (*proxy)->port, from_ipv4});
    }
    for (auto& [host, port, ipv4_only] : names) {
        auto pinned = co_await pin_host(config.resolver, std::move(host), port, ipv4_only);
        if (!pinned) {
            co_return std::unexpected(std::move(pinned.error()));
        }
        route.pinned.push_back(std::move(*pinned));
    }
    if (!config.local_address.empty()) {
        route.local_address = dns::parse_ip_address(config.local_address);
    }
    co_return route;
}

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
    if (!appended) {
        return fail("out of memory");
    }
    exchange.headers = std::move(headers);

    CURLcode code = CURLE_OK;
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
        const auto& size = hop.stream->source->size;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, size ? static_cast<curl_off_t>(*size) : curl_off_t{-1});
        set(CURLOPT_READFUNCTION, &Exchange::on_read);
        set(CURLOPT_READDATA, &exchange);
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    } else if (hop.body) {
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
    if (!config.local_address.empty()) {
        exchange.interface_name = "host!" + config.local_address;
        set(CURLOPT_INTERFACE, exchange.interface_name.c_str());
        // An IPv4 source cannot reach an IPv6 peer: try the IPv4 addresses only.
        if (dns::parse_ip_address(config.local_address)->is_v4()) {
            set(CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        }
    }
    if (!config.bind_device.empty()) {
        exchange.bind_device = config.bind_device;
        set(CURLOPT_SOCKOPTFUNCTION, &Exchange::on_socket);
        set(CURLOPT_SOCKOPTDATA, &exchange);
    }
    set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    // Refuses an announced length at once; on_body bounds the rest. A
    // streamed body is bounded by its sink.
    exchange.stream = hop.stream;
    exchange.max_body_bytes = hop.max_body_bytes;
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
    return transfer::apply_route(easy, route, exchange.route_lists);
}

// A failed transfer: ECONNABORTED for curl's time-outs (the request's and the
// connection's), ERR_NETWORK for everything else, with curl's own text.
HttpError map_transport_error(const RequestUrl& url, CURLcode code, const char* detail) {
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

async::Awaitable<Outcome> one_hop(std::shared_ptr<HttpClient::Shared> shared, Hop hop,
                                  std::optional<Clock::time_point> deadline) {
    const HttpClientConfig& config = shared->config;
    auto exchange = std::make_shared<Exchange>();
    if (exchange->easy == nullptr) {
        co_return std::unexpected(network_error(failure_text(hop.url, "curl could not start")));
    }
    auto route = co_await route_for(config, hop.url);
    if (!route) {
        co_return std::unexpected(network_error(failure_text(hop.url, route.error())));
    }
    std::chrono::milliseconds timeout{0};
    if (deadline) {
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (timeout.count() <= 0) {
            co_return std::unexpected(timed_out(hop.url));
        }
    }
    if (auto configured = configure(*exchange, config, hop, *route, timeout); !configured) {
        co_return std::unexpected(network_error(failure_text(hop.url, configured.error())));
    }
    transfer::PreparedTransfer prepared{exchange->easy, exchange};
    auto performed = co_await shared->engine->perform(std::move(prepared));
    if (!performed) {
        co_return std::unexpected(network_error(failure_text(hop.url, performed.error())));
    }
    const CURLcode code = *performed;
    if (exchange->stream && exchange->stream->stopped) {
        co_return std::move(exchange->response);
    }
    if (exchange->body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
        co_return std::unexpected(
            network_error(failure_text(hop.url, fmt::format("the response body is larger than {}",
                                                            size_text(hop.max_body_bytes)))));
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

// What the next request of a redirect carries, as browsers and the usual
// clients do: 303 (and 301/302 after a POST) turn into a body-less GET, and
// credentials are not handed to another origin.
void follow(Hop& hop, long status, RequestUrl next) {
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
        hop.streams_body = false;
        remove_headers(hop.headers,
                       {"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    if (next.host != hop.url.host || next.port != hop.url.port || next.scheme != hop.url.scheme) {
        remove_headers(hop.headers,
                       {"authorization", "cookie", "proxy-authorization", "www-authenticate"});
    }
    hop.url = std::move(next);
}

async::Awaitable<Outcome> send_hops(std::shared_ptr<HttpClient::Shared> shared,
                                    OutgoingRequest request,
                                    std::optional<Clock::time_point> deadline,
                                    std::shared_ptr<StreamState> stream) {
    Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers),
            std::move(request.body),   request.max_body_bytes, std::move(stream)};
    hop.streams_body = hop.stream && hop.stream->source;
    if (hop.streams_body) {
        hop.body.reset();
    }
    for (std::size_t visited = 1;; ++visited) {
        auto outcome = co_await one_hop(shared, hop, deadline);
        if (!outcome || !is_redirect(outcome->status) || (hop.stream && hop.stream->stopped)) {
            co_return outcome;
        }
        const std::string* location = location_of(outcome->headers);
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
        follow(hop, outcome->status, std::move(*next));
        if (hop.streams_body) {
            co_return std::unexpected(network_error(
                fmt::format("error following redirect for url ({}): a streamed request body "
                            "cannot be sent again",
                            hop.url.text)));
        }
    }
}

}  // namespace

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
    if (request.timeout.count() <= 0) {
        co_return co_await send_hops(shared, std::move(request), std::nullopt, std::move(stream));
    }
    const RequestUrl first_url = request.url;
    const std::chrono::milliseconds limit = request.timeout;
    // curl bounds each transfer itself; this bounds the whole request, name
    // resolution and redirects included.
    async::Awaitable<Outcome> work =
        send_hops(shared, std::move(request), Clock::now() + limit, std::move(stream));
    auto raced = co_await time::timeout(*shared->config.time, limit, std::move(work));
    if (!raced) {
        co_return std::unexpected(timed_out(first_url));
    }
    co_return std::move(*raced);
}

}  // namespace

async::Awaitable<Outcome> HttpClient::send(OutgoingRequest request) const {
    co_return co_await send_within(shared_, std::move(request), nullptr);
}

async::Awaitable<std::expected<StreamedResponse, HttpError>> HttpClient::send_streaming(
    OutgoingRequest request, ResponseSink sink, std::optional<BodySource> source) const {
    auto stream = std::make_shared<StreamState>();
    stream->sink = std::move(sink);
    if (source && source->read) {
        stream->source = std::move(source);
    }
    const CloseOnExit closer{stream};
    auto outcome = co_await send_within(shared_, std::move(request), stream);
    stream->close();
    if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return StreamedResponse{ResponseHead{outcome->status, std::move(outcome->headers)},
                               stream->stopped};
}

}  // namespace zolve::transport
