#include "zolve/transport/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>

#include "ascii.hpp"
#include "curl_url.hpp"
#include "proxy_choice.hpp"
#include "upstream/curl_engine.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/transport/redirect_policy.hpp"

// GCC 12 at -O2 takes Asio's coroutine frame allocator, once a coroutine of
// this file is inlined into its caller here, for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zolve::transport {

struct HttpClient::Shared {
    HttpClientConfig config;
    std::shared_ptr<dns::CurlEngine> engine;
};

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<ReceivedResponse, HttpError>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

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

std::string address_text(const dns::IpAddress& address) {
    return address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
}

// One request-response exchange with curl; kept alive by the engine until
// curl has let go of it.
struct Exchange {
    CURL* easy = curl_easy_init();
    Slist headers;
    Slist resolve;
    std::string method;
    std::string url;
    std::string body;
    std::string proxy;
    std::string interface_name;
    ReceivedResponse response;
    char error[CURL_ERROR_SIZE] = {};

    ~Exchange() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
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

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<Exchange*>(user)->response.body.append(data, size * count);
        return size * count;
    }
};

struct Hop {
    std::string method;
    RequestUrl url;
    HeaderList headers;
    std::optional<std::string> body;
};

std::string failure_text(const RequestUrl& url, std::string_view cause) {
    return fmt::format("error sending request for url ({}): {}", url.text, cause);
}

// A "host:port:addresses" entry so that curl takes our addresses for the name
// instead of asking the system resolver; nothing for an IP literal.
async::Awaitable<std::expected<std::string, std::string>> resolve_entry(
    const dns::DohResolver& resolver, std::string host, std::uint16_t port) {
    if (dns::parse_ip_address(host)) {
        co_return std::string();
    }
    auto addresses = co_await resolver.resolve(host);
    if (!addresses) {
        co_return std::unexpected(fmt::format("dns error: {}", addresses.error().message));
    }
    if (addresses->empty()) {
        co_return std::unexpected(std::string("dns error: no addresses"));
    }
    std::string entry = fmt::format("{}:{}:", host, port);
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        entry += (i == 0 ? "" : ",") + address_text((*addresses)[i]);
    }
    co_return entry;
}

struct ProxyTarget {
    std::string url;
    std::string host;
    std::uint16_t port = 1080;
    bool resolves_locally = false;  // socks4/socks5: the target's name is ours to resolve
};

std::optional<ProxyTarget> proxy_target(std::string_view proxy_url) {
    dns::CurlUrl url(curl_url());
    const std::string owned(proxy_url);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(),
                             CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* raw_host = nullptr;
    char* raw_scheme = nullptr;
    char* raw_port = nullptr;
    curl_url_get(url.get(), CURLUPART_HOST, &raw_host, 0);
    curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    curl_url_get(url.get(), CURLUPART_PORT, &raw_port, CURLU_DEFAULT_PORT);
    dns::CurlText host(raw_host), scheme(raw_scheme), port(raw_port);
    if (!host || !scheme) {
        return std::nullopt;
    }
    ProxyTarget target;
    target.url = owned;
    target.host = host.get();
    if (target.host.size() >= 2 && target.host.front() == '[') {
        target.host = target.host.substr(1, target.host.size() - 2);
    }
    if (port) {
        target.port = static_cast<std::uint16_t>(std::strtol(port.get(), nullptr, 10));
    }
    const std::string_view kind = scheme.get();
    target.resolves_locally = kind == "socks4" || kind == "socks5";
    return target;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Adds a line to a curl list; the list is left as it was when memory runs out.
bool append_line(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

Result<void> configure(Exchange& exchange, const HttpClientConfig& config, const Hop& hop,
                       std::chrono::milliseconds timeout) {
    CURL* easy = exchange.easy;
    exchange.method = hop.method;
    exchange.url = hop.url.text;
    Slist headers;
    const auto append = [&](const std::string& line) {
        return append_line(headers, line);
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
    } else if (hop.body) {
        exchange.body = *hop.body;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
        set(CURLOPT_POSTFIELDS, exchange.body.data());
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    } else if (hop.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
    set(CURLOPT_HTTPHEADER, exchange.headers.get());
    set(CURLOPT_RESOLVE, exchange.resolve.get());
    set(CURLOPT_PROXY, exchange.proxy.c_str());  // "" means none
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
    }
    set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    set(CURLOPT_WRITEDATA, &exchange);
    set(CURLOPT_ERRORBUFFER, exchange.error);
    if (code != CURLE_OK) {
        return fail("curl option refused: {}", curl_easy_strerror(code));
    }
    return ok();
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
    std::optional<ProxyTarget> proxy;
    if (config.proxy_from_environment) {
        if (auto chosen = proxy_for_host(hop.url.host, &environment)) {
            proxy = proxy_target(*chosen);
            if (!proxy) {
                co_return std::unexpected(
                    network_error(failure_text(hop.url, "invalid proxy URL in the environment")));
            }
        }
    }
    std::vector<std::string> entries;
    if (!proxy || proxy->resolves_locally) {
        auto entry = co_await resolve_entry(config.resolver, hop.url.host, hop.url.port);
        if (!entry) {
            co_return std::unexpected(network_error(failure_text(hop.url, entry.error())));
        }
        entries.push_back(std::move(*entry));
    }
    if (proxy) {
        exchange->proxy = proxy->url;
        auto entry = co_await resolve_entry(config.resolver, proxy->host, proxy->port);
        if (!entry) {
            co_return std::unexpected(network_error(failure_text(hop.url, entry.error())));
        }
        entries.push_back(std::move(*entry));
    }
    for (const std::string& entry : entries) {
        if (!entry.empty() && !append_line(exchange->resolve, entry)) {
            co_return std::unexpected(network_error(failure_text(hop.url, "out of memory")));
        }
    }
    std::chrono::milliseconds timeout{0};
    if (deadline) {
        timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (timeout.count() <= 0) {
            co_return std::unexpected(timed_out(hop.url));
        }
    }
    if (auto configured = configure(*exchange, config, hop, timeout); !configured) {
        co_return std::unexpected(network_error(failure_text(hop.url, configured.error())));
    }
    dns::PreparedTransfer prepared{exchange->easy, exchange};
    auto performed = co_await shared->engine->perform(std::move(prepared));
    if (!performed) {
        co_return std::unexpected(network_error(failure_text(hop.url, performed.error())));
    }
    const CURLcode code = *performed;
    if (code != CURLE_OK) {
        co_return std::unexpected(map_transport_error(hop.url, code, exchange->error));
    }
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &exchange->response.status);
    co_return std::move(exchange->response);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* location_of(const ReceivedResponse& response) {
    const std::string* found = nullptr;
    for (const auto& header : response.headers) {
        if (header.first == "location") {
            found = &header.second;
        }
    }
    return found;
}

// What the next request of a redirect carries, as browsers and the usual
// clients do: 303 (and 301/302 after a POST) turn into a body-less GET, and
// credentials are not handed to another origin.
void follow(Hop& hop, long status, RequestUrl next) {
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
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
                                    std::optional<Clock::time_point> deadline) {
    Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers),
            std::move(request.body)};
    for (std::size_t visited = 1;; ++visited) {
        auto outcome = co_await one_hop(shared, hop, deadline);
        if (!outcome || !is_redirect(outcome->status)) {
            co_return outcome;
        }
        const std::string* location = location_of(*outcome);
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
    }
}

}  // namespace

HttpClientConfig http_client_builder(dns::DohResolver resolver) {
    HttpClientConfig config{
        std::move(resolver), time::real_time(), {}, kConnectTimeout, {}, {}, true};
    config.default_headers = {{"accept", "*/*"}, {"user-agent", kUserAgent}};
    return config;
}

Result<HttpClient> HttpClient::build(HttpClientConfig config) {
    auto engine = dns::CurlEngine::start();
    if (!engine) {
        return fail(std::move(engine.error()));
    }
    auto shared = std::make_shared<Shared>(Shared{std::move(config), std::move(*engine)});
    return HttpClient(std::move(shared));
}

async::Awaitable<Outcome> HttpClient::send(OutgoingRequest request) const {
    if (request.timeout.count() <= 0) {
        co_return co_await send_hops(shared_, std::move(request), std::nullopt);
    }
    const RequestUrl first_url = request.url;
    const std::chrono::milliseconds limit = request.timeout;
    // curl bounds each transfer itself; this bounds the whole request, name
    // resolution and redirects included.
    async::Awaitable<Outcome> work = send_hops(shared_, std::move(request), Clock::now() + limit);
    auto raced = co_await time::timeout(*shared_->config.time, limit, std::move(work));
    if (!raced) {
        co_return std::unexpected(timed_out(first_url));
    }
    co_return std::move(*raced);
}

}  // namespace zolve::transport
