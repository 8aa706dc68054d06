#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/real_upstream.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/scripted_resolver.hpp"
#include "zolve/testing/system_resolver_stand_in.hpp"
#include "zolve/testing/test_servers.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transport/dns_resolve_command.hpp"
#include "zolve/transport/http_request_command.hpp"

namespace zolve::transport {
namespace {

using namespace std::chrono_literals;
using namespace zolve::testing;
using dns::RecordType;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zolve::testing::records;

// Lowercases byte by byte through unsigned char, so bytes above 127 never pass a negative value to
// std::tolower. The tests use it to look up echoed headers, which they read under lower-case keys.
std::string lower_name(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

constexpr const char* kControlName = "only-the-control-asks-for-this.invalid";

// Ports read from the HTTPS test server's 'ready' line, in the order https, stall, proxy, socks.
// The ChildProcess lives until TearDownTestSuite deletes this struct.
struct TestServer {
    ChildProcess process;
    std::uint16_t https_port = 0;
    std::uint16_t stall_port = 0;
    std::uint16_t proxy_port = 0;
    std::uint16_t socks_port = 0;
};

class HttpClientTest : public ::testing::Test {
  protected:
    // Outside a private namespace this returns at once and leaves server_ null; SetUp checks the
    // namespace before anything uses it. If the UnboundServer fails, only unbound_error_ is set,
    // so only the test that needs that server is affected. PKI and HTTPS-server failures go to
    // setup_error_ and fail every test.
    static void SetUpTestSuite() {
        if (!in_private_netns()) {
            return;
        }
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. It
        // returns null on failure, which is turned into a setup error.
        char pattern[] = "/tmp/zolve-http-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        auto pki = dir != nullptr ? TestPki::make(dir) : Result<TestPki>(fail("mkdtemp failed"));
        if (!pki) {
            setup_error_ = pki.error();
            return;
        }
        ca_file_ = pki->ca_cert.string();
        if (auto unbound = UnboundServer::start(dir, *pki)) {
            unbound_ = new UnboundServer(std::move(*unbound));
        } else {
            unbound_error_ = unbound.error();
        }
        auto process =
            ChildProcess::start({"/usr/bin/python3", ZOLVE_HTTPS_TEST_SERVER, "--cert",
                                 pki->server_cert.string(), "--key", pki->server_key.string()});
        // A failed start and a missing first line are handled the same way: server_ stays null and
        // the error is recorded.
        auto line = process ? process->read_line(10000) : Result<std::string>(fail("no start"));
        if (!line) {
            setup_error_ = "the HTTPS test server did not start: " + line.error();
            return;
        }
        std::istringstream words(*line);
        std::string ready;
        // server_ takes ownership of the process before the line is checked, so the child is still
        // torn down when the line is wrong. Any port missing from a short line stays 0.
        server_ = new TestServer{std::move(*process)};
        words >> ready >> server_->https_port >> server_->stall_port >> server_->proxy_port >>
            server_->socks_port;
        if (ready != "ready") {
            setup_error_ = "unexpected line from the HTTPS test server: " + *line;
        }
    }
    // Both pointers can be null when setup stopped early; deleting null does nothing. Each delete
    // ends the process it owns.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete unbound_;
        unbound_ = nullptr;
    }

    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        for (const char* name :
             {"doh.test", "doh.test.", "xn--dh-fka.test", "proxy.test", "proxy.test."}) {
            upstream_->script(name, RecordType::A, {records({"127.0.0.1"})});
            upstream_->script(name, RecordType::AAAA, {records({})});
        }
        upstream_->script("v6only.test", RecordType::A, {records({})});
        upstream_->script("v6only.test", RecordType::AAAA, {records({"::1"})});
        upstream_->script("slow.test", RecordType::A, {records({"127.0.0.1"}, 60, 3s)});
        upstream_->script("slow.test", RecordType::AAAA, {records({}, 60, 3s)});
    }

    // erase removes every copy of the control name, so any name left over was a stray system
    // lookup. The streamed message is evaluated only when the expectation fails, so begin() is
    // dereferenced only on a non-empty set.
    void TearDown() override {
        std::multiset<std::string> asked = system_lookups();
        asked.erase(kControlName);
        EXPECT_TRUE(asked.empty()) << "the system resolver was asked for " << *asked.begin();
    }

    // Returns a fresh client over the scripted resolver that trusts the test CA. Dereferencing
    // build's result assumes it succeeds. Because each call builds anew, proxy variables are read
    // again and no earlier connection is reused.
    HttpClient client(std::chrono::milliseconds connect_timeout = kConnectTimeout,
                      std::string local_address = {}) {
        HttpClientConfig config = http_client_builder(resolver_);
        config.ca_file = ca_file_;
        config.connect_timeout = connect_timeout;
        config.local_address = std::move(local_address);
        return *HttpClient::build(std::move(config));
    }

    std::string url(std::string_view path, std::string_view host = "doh.test") const {
        return fmt::format("https://{}:{}{}", host, server_->https_port, path);
    }

    // Uses the given client if one is passed, otherwise a new default one, and blocks on the
    // http_request command. Its failures carry a code and a message, which the tests check
    // separately.
    std::expected<HttpResponse, HttpError> send(HttpRequest request,
                                                std::optional<HttpClient> with = std::nullopt) {
        return runtime_->block_on(http_request(with ? *with : client(), std::move(request)));
    }

    // A GET with no headers and no body. The last field is the timeout in milliseconds, 5000
    // unless a test passes another value.
    static HttpRequest get(std::string target, std::uint64_t timeout_ms = 5000) {
        return HttpRequest{"GET", std::move(target), {}, std::nullopt, timeout_ms};
    }

    // State shared by the whole suite, filled once by SetUpTestSuite. The two raw pointers are
    // deleted in TearDownTestSuite.
    static inline std::string setup_error_;
    static inline std::string ca_file_;
    static inline TestServer* server_ = nullptr;
    static inline UnboundServer* unbound_ = nullptr;
    static inline std::string unbound_error_;

    // Each test gets its own runtime, scripted upstream and resolver. The upstream runs on real
    // time, so the 3s delays scripted for slow.test really elapse.
    std::unique_ptr<async::Runtime> runtime_ = *async::Runtime::start({2, 2});
    std::shared_ptr<zolve::testing::ScriptedUpstream> upstream_ =
        std::make_shared<zolve::testing::ScriptedUpstream>(time::real_time());
    dns::DohResolver resolver_ = zolve::testing::scripted_resolver(upstream_);
};

TEST_F(HttpClientTest, RoundTripsMethodHeadersAndBody) {
    struct Case {
        HttpRequest request;
        const char* method;
        const char* body;
        const char* user_agent;
    };
    const Case cases[] = {
        {{"POST", url("/echo"), {{"X-Token", "t1"}, {"Empty", ""}}, "{\"a\":1}", 0},
         "POST",
         "{\"a\":1}",
         "Zolve-Desktop/1.6.1"},
        {{"patch", url("/echo"), {}, "", 5000}, "PATCH", "", "Zolve-Desktop/1.6.1"},
        {{"GET", url("/echo"), {{"user-agent", "Own/2"}}, std::nullopt, 5000}, "GET", "", "Own/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto response = send(c.request);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->headers.at("content-type"), "application/json");
        const auto echo = nlohmann::json::parse(response->body);
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["body"], c.body);
        EXPECT_EQ(echo["headers"]["user-agent"], c.user_agent);
        EXPECT_EQ(echo["headers"]["accept"], "*/*");
        EXPECT_FALSE(echo["headers"].contains("content-type"));
        EXPECT_FALSE(echo["headers"].contains("accept-encoding"));
        // value() returns '?' for an absent key, so a dropped header fails the comparison instead
        // of throwing.
        for (const auto& [name, value] : c.request.headers) {
            EXPECT_EQ(echo["headers"].value(nlohmann::json::string_t(lower_name(name)), "?"),
                      value);
        }
    }
}

// A 404 is a successful response that carries its body, not an error. From /odd, set-cookie must
// read b=2, x-latin must be absent, and the body is compared byte for byte.
TEST_F(HttpClientTest, EveryStatusIsAnAnswerAndHeadersAreFiltered) {
    auto missing = send(get(url("/status/404")));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "missing page");

    auto odd = send(get(url("/odd")));
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_EQ(odd->headers.at("set-cookie"), "b=2");
    EXPECT_FALSE(odd->headers.contains("x-latin"));
    EXPECT_EQ(odd->body, "ok\xef\xbf\xbd\xef\xbf\xbd!");
}

// Ten redirects are followed to 'landed', while an eleventh fails. A redirect to http is refused,
// and both refusals are ERR_NETWORK. A POST answered by /see-other is followed with a GET, as the
// echoed method shows.
TEST_F(HttpClientTest, FollowsTenHttpsRedirectsOnly) {
    auto ten = send(get(url("/redirect/10")));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->body, "landed");

    auto after_post = send(HttpRequest{"POST", url("/see-other"), {}, "gone", 5000});
    ASSERT_TRUE(after_post) << after_post.error().message;
    EXPECT_EQ(nlohmann::json::parse(after_post->body)["method"], "GET");

    struct Case {
        const char* path;
        const char* ending;
    };
    for (const Case& c : {Case{"/redirect/11", "too many redirects"},
                          Case{"/to-http", "blocked redirect to the 'http' scheme"}}) {
        auto refused = send(get(url(c.path)));
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().code, "ERR_NETWORK");
        EXPECT_THAT(refused.error().message, EndsWith(c.ending));
    }
}

TEST_F(HttpClientTest, FailuresCarryTheirCode) {
    const std::string resolver_message =
        runtime_->block_on(resolver_.resolve("unknown.test")).error().message;
    struct Case {
        HttpRequest request;
        const char* code;
        std::string message;  // the message starts with it, or ends with it for transport errors
        bool ending;
    };
    const Case cases[] = {
        {get(url("/echo", "unknown.test")), "ERR_NETWORK", resolver_message, true},
        {get(fmt::format("http://127.0.0.1:{}/echo", server_->https_port)), "ERR_NETWORK",
         "blocked request: the 'http' scheme is not allowed, only https", false},
        {get("https://127.0.0.1:1/"), "ERR_NETWORK", "error sending request for url", false},
        {get(url("/slow-head"), 300), "ECONNABORTED", "error sending request for url", false},
        {get(url("/slow-body"), 300), "ECONNABORTED", "error sending request for url", false},
        {get(url("/echo", "slow.test"), 300), "ECONNABORTED", "error sending request for url",
         false},
        {HttpRequest{"GET", url("/echo"), {{"X-Bad", "a\nb"}}, std::nullopt, 0}, "ERR_NETWORK",
         "invalid header value: ", false},
        {HttpRequest{"GET", url("/echo"), {{"bad name", "v"}}, std::nullopt, 0}, "ERR_NETWORK",
         "invalid header name 'bad name': ", false},
        {HttpRequest{"", url("/echo"), {}, std::nullopt, 0}, "ERR_NETWORK",
         "invalid method: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.url);
        auto failed = send(c.request);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, c.code) << failed.error().message;
        if (c.ending) {
            EXPECT_THAT(failed.error().message, EndsWith(c.message));
        } else {
            EXPECT_THAT(failed.error().message, StartsWith(c.message));
        }
    }
}

TEST_F(HttpClientTest, BodyOverTheLimitIsRefused) {
    // The command's own limit, against an announced length: refused before
    // the body is read.
    auto announced = send(get(url(fmt::format("/sized/{}", kMaxResponseBodyBytes + 1))));
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().code, "ERR_NETWORK");
    // The message gives this limit as 32 MiB, so kMaxResponseBodyBytes is expected to equal that
    // size.
    EXPECT_THAT(announced.error().message, EndsWith("the response body is larger than 32 MiB"));

    // A caller's own limit, against bodies of unannounced length too.
    struct Case {
        const char* path;
        bool admitted;
    };
    // 200000 bytes equals each request's own limit: a body of exactly that size passes, chunked or
    // sized, and one byte more fails with the limit in the message.
    const Case cases[] = {{"/chunked/200000", true},
                          {"/chunked/200001", false},
                          {"/sized/200000", true},
                          {"/sized/200001", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Sent through HttpClient::send directly; the last field of this OutgoingRequest is the
        // caller's body limit.
        OutgoingRequest request{"GET", *parse_request_url(url(c.path)), {}, std::nullopt, 5000ms,
                                200000};
        auto received = runtime_->block_on(client().send(std::move(request)));
        ASSERT_EQ(received.has_value(), c.admitted);
        if (c.admitted) {
            EXPECT_EQ(received->body.size(), 200000u);
        } else {
            EXPECT_EQ(received.error().code, "ERR_NETWORK");
            EXPECT_THAT(received.error().message,
                        EndsWith("the response body is larger than 200000 bytes"));
        }
    }
}

// A connect timeout of 300 ms against the stall port, with a request timeout of 0, must fail with
// the same ECONNABORTED code as a request time-out.
TEST_F(HttpClientTest, ConnectionTimeOutIsATimeOut) {
    auto stalled =
        send(get(fmt::format("https://127.0.0.1:{}/", server_->stall_port), 0), client(300ms));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().code, "ECONNABORTED") << stalled.error().message;
}

// This client is built without ca_file, so it does not trust the test server's certificate, and
// the error must mention a certificate.
TEST_F(HttpClientTest, UntrustedCertificateIsANetworkError) {
    auto untrusted = runtime_->block_on(
        http_request(*HttpClient::build(http_client_builder(resolver_)), get(url("/echo"))));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, "ERR_NETWORK");
    EXPECT_THAT(untrusted.error().message, HasSubstr("certificate"));
}

// What a streaming sink saw, kept for the test to look at after the await.
struct SinkRecord {
    static constexpr std::size_t kKeptBytes = 4096;  // of the body, for the test to read
    std::vector<ResponseHead> heads;
    std::vector<std::size_t> pieces;
    std::string body;
    // The sink answers stop once the running total reaches this value; the default maximum never
    // stops.
    std::size_t stop_after_bytes = std::numeric_limits<std::size_t>::max();

    // Both lambdas capture this, so the record must outlive the transfer; each test keeps it on
    // the stack around a blocking call. Every head is appended, which lets tests check that
    // redirect heads were never delivered. Every piece's size is recorded, but only the first
    // kKeptBytes of the body are kept, and the total is recounted from pieces on each call.
    ResponseSink sink() {
        return ResponseSink{[this](const ResponseHead& head) {
                                heads.push_back(head);
                                return SinkAnswer::proceed;
                            },
                            [this](std::string_view piece) {
                                pieces.push_back(piece.size());
                                if (body.size() < kKeptBytes) {
                                    body.append(piece.substr(0, kKeptBytes - body.size()));
                                }
                                std::size_t seen = 0;
                                for (std::size_t size : pieces) {
                                    seen += size;
                                }
                                return seen >= stop_after_bytes ? SinkAnswer::stop
                                                                : SinkAnswer::proceed;
                            }};
    }

    // Sums every piece's size, including bytes past kKeptBytes that body did not keep.
    std::size_t bytes() const {
        std::size_t total = 0;
        for (std::size_t size : pieces) {
            total += size;
        }
        return total;
    }
};

// A body of `size` bytes of a known pattern, produced while it is sent.
BodySource pattern_source(std::size_t size, bool announced) {
    // The position lives in a shared_ptr, so copies of the read function share it when BodySource
    // is copied or moved. size stays unset when not announced; the upload test then expects the
    // body to go chunked.
    auto sent = std::make_shared<std::size_t>(0);
    BodySource source;
    if (announced) {
        source.size = size;
    }
    source.read = [sent, size](std::span<char> buffer) {
        // count becomes 0 once size bytes have been produced, which ends the body. Byte n of the
        // body is n modulo 251, so the receiver can check each byte.
        const std::size_t count = std::min(buffer.size(), size - *sent);
        for (std::size_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<char>((*sent + i) % 251);
        }
        *sent += count;
        return count;
    };
    return source;
}

// Builds an OutgoingRequest for send_streaming with no headers and no body, leaving the body-limit
// field at its default. The target must parse, because the parse result is dereferenced.
OutgoingRequest streamed(const std::string& target, std::string method = "GET",
                         std::chrono::milliseconds timeout = 5000ms) {
    return OutgoingRequest{
        std::move(method), *parse_request_url(target), {}, std::nullopt, timeout};
}

// Each case must deliver exactly one head, the final one, and then every body byte. The cases are
// 300000 chunked bytes, the 6-byte 'landed' after two redirects, a 404 with its 12-byte body, and
// an empty body. The last transfer allows 20 s for one byte over kMaxResponseBodyBytes and must
// arrive in more than one piece.
TEST_F(HttpClientTest, StreamingHandsTheFinalHeadThenEveryPiece) {
    struct Case {
        const char* path;
        long status;
        std::size_t bytes;
        const char* starts;
    };
    // A body larger than the kept-response limit streams whole: the sink decides.
    const std::size_t large = kMaxResponseBodyBytes + 1;
    const Case cases[] = {
        {"/chunked/300000", 200, 300000, "xxxx"},
        {"/redirect/2", 200, 6, "landed"},
        {"/status/404", 404, 12, "missing page"},
        {"/sized/0", 200, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SinkRecord record;
        auto outcome =
            runtime_->block_on(client().send_streaming(streamed(url(c.path)), record.sink()));
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_FALSE(outcome->stopped);
        EXPECT_EQ(outcome->head.status, c.status);
        ASSERT_EQ(record.heads.size(), 1u) << "one head, not the redirects' heads";
        EXPECT_EQ(record.heads[0].status, c.status);
        EXPECT_EQ(record.bytes(), c.bytes);
        EXPECT_THAT(record.body, StartsWith(c.starts));
    }
    SinkRecord record;
    auto whole = runtime_->block_on(client().send_streaming(
        streamed(url(fmt::format("/sized/{}", large)), "GET", 20000ms), record.sink()));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(record.bytes(), large);
    EXPECT_GT(record.pieces.size(), 1u);
}

// With stop_after_bytes at 1, the first piece stops a 1000000000-byte transfer. The outcome is a
// success with stopped set, and only one piece is delivered; the 4s bound shows the rest was not
// read. A sink that refuses the head also ends with stopped, and its piece handler must never run.
TEST_F(HttpClientTest, StreamingSinkStopsTheTransfer) {
    SinkRecord record;
    record.stop_after_bytes = 1;
    const auto started = std::chrono::steady_clock::now();
    auto outcome = runtime_->block_on(
        client().send_streaming(streamed(url("/chunked/1000000000")), record.sink()));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->stopped);
    EXPECT_EQ(outcome->head.status, 200);
    EXPECT_EQ(record.pieces.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the gigabyte was not read";

    ResponseSink refuse_head{[](const ResponseHead&) { return SinkAnswer::stop; },
                             [](std::string_view) {
                                 ADD_FAILURE() << "a piece after the head was refused";
                                 return SinkAnswer::stop;
                             }};
    auto refused = runtime_->block_on(
        client().send_streaming(streamed(url("/sized/100000")), std::move(refuse_head)));
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_TRUE(refused->stopped);
}

TEST_F(HttpClientTest, StreamingFailuresAreTheClientsErrors) {
    // The server stalls 3 s after its first piece; the limit leaves a loaded
    // machine time for the handshake and that piece.
    SinkRecord timed;
    auto late = runtime_->block_on(
        client().send_streaming(streamed(url("/slow-body"), "GET", 1500ms), timed.sink()));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "ECONNABORTED");
    // The ten bytes sent before the stall are in the sink even though the call failed, so pieces
    // are handed over as they arrive.
    EXPECT_EQ(timed.body, "0123456789") << "pieces before the time-out reached the sink";

    SinkRecord refused;
    auto to_http =
        runtime_->block_on(client().send_streaming(streamed(url("/to-http")), refused.sink()));
    ASSERT_FALSE(to_http);
    EXPECT_THAT(to_http.error().message, EndsWith("blocked redirect to the 'http' scheme"));
    // The blocked redirect fails before any head is handed over, so not even the redirect's own
    // head reaches the sink.
    EXPECT_TRUE(refused.heads.empty());
}

// Sends 3000000 patterned bytes, once with an announced length and once without. /upload replies
// with a summary: the bytes received, whether the pattern arrived intact, and whether chunked
// encoding was used.
TEST_F(HttpClientTest, StreamingSendsABodyFromItsSource) {
    struct Case {
        const char* label;
        bool announced;
    };
    for (const Case& c : {Case{"announced length", true}, Case{"chunked", false}}) {
        SCOPED_TRACE(c.label);
        SinkRecord record;
        auto outcome = runtime_->block_on(client().send_streaming(
            streamed(url("/upload"), "POST"), record.sink(), pattern_source(3000000, c.announced)));
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->head.status, 200);
        auto summary = nlohmann::json::parse(record.body);
        EXPECT_EQ(summary["received"], 3000000);
        EXPECT_EQ(summary["intact"], true);
        EXPECT_EQ(summary["chunked"], !c.announced);
    }

    // A 307 would have to send the streamed body a second time.
    SinkRecord record;
    auto again = runtime_->block_on(client().send_streaming(
        streamed(url("/keep-method"), "POST"), record.sink(), pattern_source(10, true)));
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().message, EndsWith("a streamed request body cannot be sent again"));
}

// proxy.test is known only to the scripted upstream, so the proxy can be reached only through the
// client's own resolver. The variable is unset before the asserts, so a failure does not leak it
// into later tests.
TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsReachedByOurResolver) {
    setenv("HTTPS_PROXY", fmt::format("http://proxy.test:{}", server_->proxy_port).c_str(), 1);
    auto proxied = send(get(url("/echo")));
    unsetenv("HTTPS_PROXY");
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_GE(nlohmann::json::parse(proxied->body)["tunnels"].get<int>(), 1);
}

// Which way a request went, from the counters the test server echoes.
enum class Path { kDirect, kConnectProxy, kSocksByAddress, kSocksByName, kUnreachable };

// One row of the proxy table. All six proxy variables are cleared, then env is applied.
struct ProxySetting {
    const char* label;
    std::vector<std::pair<const char*, std::string>> env;
    Path path;          // for hosts the setting does not exempt
    bool exempts_host;  // NO_PROXY covers the test hosts: they go direct
};

// Proxy settings x host forms through the real client: whatever curl would
// have made of the variables on its own (another default port, another
// reading of NO_PROXY, a name left for it to resolve), no name may reach the
// system resolver, and each request goes the way our decision says.
TEST_F(HttpClientTest, NoProxySettingLetsANameReachTheSystemResolver) {
    const std::string connect_proxy = fmt::format("http://proxy.test:{}", server_->proxy_port);
    // Rows with no port are expected to fail with an error naming 1080. The exempt rows list the
    // hosts with a trailing dot, among spaces and tabs, or as a CIDR range; with '*', every host
    // goes direct. The 'not exempt' row uses a suffix of doh.test and a neighbouring address, and
    // neither may match.
    const std::vector<ProxySetting> settings = {
        {"none", {}, Path::kDirect, false},
        {"connect proxy", {{"HTTPS_PROXY", connect_proxy}}, Path::kConnectProxy, false},
        {"no scheme",
         {{"HTTPS_PROXY", fmt::format("proxy.test:{}", server_->proxy_port)}},
         Path::kConnectProxy,
         false},
        {"trailing dot on the proxy",
         {{"https_proxy", fmt::format("http://proxy.test.:{}", server_->proxy_port)}},
         Path::kConnectProxy,
         false},
        {"proxy by address",
         {{"HTTPS_PROXY", fmt::format("http://127.0.0.1:{}", server_->proxy_port)}},
         Path::kConnectProxy,
         false},
        {"no port", {{"HTTPS_PROXY", "http://proxy.test"}}, Path::kUnreachable, false},
        {"no scheme, no port", {{"HTTPS_PROXY", "proxy.test"}}, Path::kUnreachable, false},
        {"exempt with a trailing dot",
         {{"HTTPS_PROXY", connect_proxy}, {"NO_PROXY", "doh.test.,xn--dh-fka.test,127.0.0.1"}},
         Path::kConnectProxy,
         true},
        {"exempt among blanks",
         {{"HTTPS_PROXY", connect_proxy},
          {"no_proxy", " other.test , doh.test\txn--dh-fka.test 127.0.0.0/8"}},
         Path::kConnectProxy,
         true},
        {"exempt all", {{"HTTPS_PROXY", connect_proxy}, {"NO_PROXY", "*"}}, Path::kDirect, true},
        {"not exempt",
         {{"HTTPS_PROXY", connect_proxy}, {"NO_PROXY", "oh.test,127.0.0.2"}},
         Path::kConnectProxy,
         false},
        {"socks5",
         {{"ALL_PROXY", fmt::format("socks5://proxy.test:{}", server_->socks_port)}},
         Path::kSocksByAddress,
         false},
        {"socks5h",
         {{"all_proxy", fmt::format("socks5h://proxy.test:{}", server_->socks_port)}},
         Path::kSocksByName,
         false},
    };
    // Each setting is tried with the plain name, an upper-cased variant, a trailing dot, a
    // non-ASCII name and an IP literal.
    const std::vector<std::string> hosts = {"doh.test", "DOH.test", "doh.test.", "d\xc3\xb6h.test",
                                            "127.0.0.1"};
    const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                            "all_proxy",   "NO_PROXY",    "no_proxy"};
    // The server's counters are cumulative, so a baseline request records them first, and each
    // later response is judged by the difference.
    const auto baseline = send(get(url("/echo")));
    ASSERT_TRUE(baseline) << baseline.error().message;
    const auto counts = nlohmann::json::parse(baseline->body);
    int tunnels = counts["tunnels"].get<int>();
    int socks_by_address = counts["socks"]["address"].get<int>();
    int socks_by_name = counts["socks"]["name"].get<int>();
    // All six names are cleared before each row, so a variable from an earlier row, in either
    // letter case, cannot linger.
    for (const ProxySetting& setting : settings) {
        for (const char* name : kNames) {
            unsetenv(name);
        }
        for (const auto& [name, value] : setting.env) {
            setenv(name, value.c_str(), 1);
        }
        for (const std::string& host : hosts) {
            SCOPED_TRACE(fmt::format("{} / {}", setting.label, host));
            const std::size_t lookups_before = system_lookups().size();
            // A client of its own (it reads the variables), so that no
            // connection of an earlier request is reused.
            auto response = send(get(url("/echo", host)));
            EXPECT_EQ(system_lookups().size(), lookups_before) << "the system resolver was asked";
            Path path = setting.exempts_host ? Path::kDirect : setting.path;
            if (path == Path::kSocksByName && host == "127.0.0.1") {
                path = Path::kSocksByAddress;  // an IP literal is sent as an address
            }
            // No echo comes back on this path, so the loop moves on without updating the counters.
            if (path == Path::kUnreachable) {
                ASSERT_FALSE(response);
                EXPECT_EQ(response.error().code, "ERR_NETWORK");
                EXPECT_THAT(response.error().message, HasSubstr("1080"));
                continue;
            }
            ASSERT_TRUE(response) << response.error().message;
            const auto echo = nlohmann::json::parse(response->body);
            const int now_tunnels = echo["tunnels"].get<int>();
            const int now_by_address = echo["socks"]["address"].get<int>();
            const int now_by_name = echo["socks"]["name"].get<int>();
            EXPECT_EQ(now_tunnels - tunnels, path == Path::kConnectProxy ? 1 : 0);
            EXPECT_EQ(now_by_address - socks_by_address, path == Path::kSocksByAddress ? 1 : 0);
            EXPECT_EQ(now_by_name - socks_by_name, path == Path::kSocksByName ? 1 : 0);
            // These counts become the baseline for the next host.
            tunnels = now_tunnels;
            socks_by_address = now_by_address;
            socks_by_name = now_by_name;
        }
    }
    // Cleared again, so later tests start with no proxy variables set.
    for (const char* name : kNames) {
        unsetenv(name);
    }
}

// More rows of the same table, for transfers that can reach IPv4 addresses
// only (from an IPv4 source, through SOCKS4) and a name with IPv6 addresses
// alone: curl would drop such a pinned entry and look the name up itself.
TEST_F(HttpClientTest, AnIpv6OnlyNameWhereOnlyIpv4CanGoIsAnErrorNotALookup) {
    struct Row {
        const char* label;
        const char* all_proxy;      // nullptr: none
        const char* local_address;  // empty: any
        std::string target;
    };
    const Row rows[] = {
        {"behind socks4", "socks4://proxy.test:1", "", url("/echo", "v6only.test")},
        {"from an IPv4 source", nullptr, "127.0.0.1", url("/echo", "v6only.test")},
        {"redirected from an IPv4 source", nullptr, "127.0.0.1", url("/to/v6only.test")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.all_proxy != nullptr) {
            setenv("ALL_PROXY", row.all_proxy, 1);
        }
        const std::size_t lookups_before = system_lookups().size();
        auto response = send(get(row.target), client(kConnectTimeout, row.local_address));
        // Unset right after the send, before any assert can end the test, so the proxy does not
        // carry into the next row or test.
        unsetenv("ALL_PROXY");
        EXPECT_EQ(system_lookups().size(), lookups_before) << "the system resolver was asked";
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().code, "ERR_NETWORK");
        EXPECT_THAT(response.error().message,
                    HasSubstr("dns error: 'v6only.test' has only IPv6 addresses and this request "
                              "can reach IPv4 ones only"));
    }
}

// Whatever curl would look up by itself fails without the system resolver.
TEST_F(HttpClientTest, ALookupCurlStartsItselfIsRefused) {
    CURL* easy = curl_easy_init();
    transfer::RouteLists lists;
    ASSERT_TRUE(transfer::apply_route(easy, transfer::ConnectRoute{}, lists));
    curl_easy_setopt(easy, CURLOPT_URL, "https://nobody-pinned-this.invalid/");
    EXPECT_NE(curl_easy_perform(easy), CURLE_OK);
    curl_easy_cleanup(easy);
    EXPECT_EQ(system_lookups().count("nobody-pinned-this.invalid"), 0u);
}

TEST_F(HttpClientTest, ControlLookupReachesTheStandIn) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, (std::string("https://") + kControlName + "/").c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    EXPECT_NE(curl_easy_perform(easy), CURLE_OK);
    curl_easy_cleanup(easy);
    EXPECT_EQ(system_lookups().count(kControlName), 1u);
}

// Reported through ZOLVE_MISSING_FACILITY, with unbound_error_, when the UnboundServer did not
// start. Queries go through a RealUpstream using the test CA, to a DoH URL with a fragment and to
// a host:port entry. The cases show that the type is matched without case, that CNAME returns its
// target, and that a name with no records gives an empty list, not an error.
TEST_F(HttpClientTest, DnsResolveRunsTheWavesAgainstTheGivenServers) {
    if (unbound_ == nullptr) {
        ZOLVE_MISSING_FACILITY("unbound (" + unbound_error_ + ")");
    }
    auto upstream = std::make_shared<dns::RealUpstream>(dns::RealUpstreamOptions{2000ms, ca_file_});
    const dns::WaveContext waves{upstream, time::real_time()};
    const std::vector<std::string> servers = {"https://doh.test:8443/dns-query#127.0.0.11",
                                              "127.0.0.11:5300"};
    struct Case {
        const char* name;
        const char* type;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"txt.test", "txt", {"abcdef"}},
        {"a.test", "A", {"192.0.2.10", "192.0.2.11"}},
        {"alias.test", "CNAME", {"a.test"}},
        {"nothing-here.test", "A", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = runtime_->block_on(
            dns_resolve(resolver_, waves, DnsResolveArgs{c.name, c.type, servers}));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_THAT(*answer, ::testing::UnorderedElementsAreArray(c.records));
    }
    EXPECT_EQ(upstream_->total_queries(), 0);  // the resolver's own upstream was never asked
    EXPECT_EQ(resolver_.cached_answer_count(), 0u);
}

}  // namespace
}  // namespace zolve::transport
