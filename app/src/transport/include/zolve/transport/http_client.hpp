#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/transport/http_error.hpp"
#include "zolve/transport/proxy_choice.hpp"
#include "zolve/transport/request_url.hpp"

namespace zolve::transport {

inline constexpr const char* kUserAgent = "Zolve-Desktop/1.6.1";
inline constexpr std::chrono::milliseconds kConnectTimeout{15000};
// The most a response body may hold unless a request sets its own limit: the
// page's API answers are far smaller, and the body is kept in memory whole.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What an HttpClient is built from; http_client_builder gives the product's
// values and callers add their own before building.
struct HttpClientConfig {
    dns::DohResolver resolver;
    std::shared_ptr<time::TimeSource> time;  // bounds each request's whole time-out
    HeaderList default_headers;              // sent unless a request sets the header itself
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::string ca_file;        // empty: the system trust store
    std::string local_address;  // empty: any; otherwise the source IP address (a literal)
    // Empty: any; otherwise the network device every connection is bound to
    // (SO_BINDTODEVICE). On Linux a source address alone does not choose the
    // link a connection leaves by: the routes do.
    std::string bind_device;
    // The proxy variables, read from the process environment by
    // http_client_builder; every request's proxy is decided from these.
    ProxyEnvironment proxy;
};

// The desktop program's client settings around `resolver`: Accept "*/*",
// User-Agent "Zolve-Desktop/1.6.1", 15 s to connect.
HttpClientConfig http_client_builder(dns::DohResolver resolver);

// One request as the client sends it; header names and values already checked.
struct OutgoingRequest {
    std::string method;
    RequestUrl url;
    HeaderList headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{0};  // 0: none
    // A longer response body fails the request with ERR_NETWORK.
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
};

// The final response after redirects: header names in lower case, in the
// order received; the body as raw bytes.
struct ReceivedResponse {
    long status = 0;
    HeaderList headers;
    std::string body;
};

// The head of the final response: what a streamed request sees before its body.
struct ResponseHead {
    long status = 0;
    HeaderList headers;  // names in lower case, in the order received
};

// Whether a streamed transfer goes on after a head or a body piece.
enum class SinkAnswer { proceed, stop };

// Where a streamed response goes. Both calls run on the transfer engine's
// thread, in order (the head once, before any piece), and must not block;
// answering stop ends the transfer at once. The head of a redirect that the
// client follows is not shown; pieces arrive as the network delivers them.
struct ResponseSink {
    std::function<SinkAnswer(const ResponseHead&)> on_head;
    std::function<SinkAnswer(std::string_view piece)> on_piece;
};

// A request body produced while it is sent, read on the transfer engine's
// thread: `read` fills the front of the buffer and returns how many bytes it
// wrote, 0 at the end. With `size` the body is announced by its length,
// otherwise sent in chunks.
struct BodySource {
    std::optional<std::uint64_t> size;
    std::function<std::size_t(std::span<char> buffer)> read;
};

// How a streamed request ended: `stopped` when the sink stopped it.
struct StreamedResponse {
    ResponseHead head;
    bool stopped = false;
};

// The HTTP client (HTTP/1.1 and HTTP/2 over TLS). Host names are resolved
// only by the DohResolver and the addresses handed to curl, so the system
// resolver is never asked. A handle: copies share one transfer engine and its
// connection pool.
class HttpClient {
  public:
    static Result<HttpClient> build(HttpClientConfig config);

    // Sends the request, following up to 10 https redirects. Every status is
    // a response; failures are ECONNABORTED (time-outs) or ERR_NETWORK.
    async::Awaitable<std::expected<ReceivedResponse, HttpError>> send(
        OutgoingRequest request) const;

    // The same request with the response streamed into `sink` instead of
    // kept: no body limit applies (the sink decides), and `source`, when
    // given, replaces `request.body`. A redirect that would send a streamed
    // body again fails the request. Cancelling the await abandons the
    // transfer; the sink is not called after the await has ended.
    async::Awaitable<std::expected<StreamedResponse, HttpError>> send_streaming(
        OutgoingRequest request, ResponseSink sink,
        std::optional<BodySource> source = std::nullopt) const;

    struct Shared;

  private:
    explicit HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace zolve::transport
