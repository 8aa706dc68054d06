#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/real_upstream.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/scripted_upstream.hpp"
#include "zolve/testing/system_resolver_stand_in.hpp"
#include "zolve/testing/test_servers.hpp"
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

std::string lower_name(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

constexpr const char* kControlName = "only-the-control-asks-for-this.invalid";

struct TestServer {
    ChildProcess process;
    std::uint16_t https_port = 0;
    std::uint16_t stall_port = 0;
    std::uint16_t proxy_port = 0;
};

class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!in_private_netns()) {
            return;
        }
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
        auto line = process ? process->read_line(10000) : Result<std::string>(fail("no start"));
        if (!line) {
            setup_error_ = "the HTTPS test server did not start: " + line.error();
            return;
        }
        std::istringstream words(*line);
        std::string ready;
        server_ = new TestServer{std::move(*process)};
        words >> ready >> server_->https_port >> server_->stall_port >> server_->proxy_port;
        if (ready != "ready") {
            setup_error_ = "unexpected line from the HTTPS test server: " + *line;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete unbound_;
        unbound_ = nullptr;
    }

    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        upstream_->script("doh.test", RecordType::A, {records({"127.0.0.1"})});
        upstream_->script("doh.test", RecordType::AAAA, {records({})});
        upstream_->script("proxy.test", RecordType::A, {records({"127.0.0.1"})});
        upstream_->script("proxy.test", RecordType::AAAA, {records({})});
        upstream_->script("slow.test", RecordType::A, {records({"127.0.0.1"}, 60, 3s)});
        upstream_->script("slow.test", RecordType::AAAA, {records({}, 60, 3s)});
    }

    void TearDown() override {
        std::multiset<std::string> asked = system_lookups();
        asked.erase(kControlName);
        EXPECT_TRUE(asked.empty()) << "the system resolver was asked for " << *asked.begin();
    }

    HttpClient client(std::chrono::milliseconds connect_timeout = kConnectTimeout) {
        HttpClientConfig config = http_client_builder(resolver_);
        config.ca_file = ca_file_;
        config.connect_timeout = connect_timeout;
        return *HttpClient::build(std::move(config));
    }

    std::string url(std::string_view path, std::string_view host = "doh.test") const {
        return fmt::format("https://{}:{}{}", host, server_->https_port, path);
    }

    std::expected<HttpResponse, HttpError> send(HttpRequest request,
                                                std::optional<HttpClient> with = std::nullopt) {
        return runtime_->block_on(http_request(with ? *with : client(), std::move(request)));
    }

    static HttpRequest get(std::string target, std::uint64_t timeout_ms = 5000) {
        return HttpRequest{"GET", std::move(target), {}, std::nullopt, timeout_ms};
    }

    static inline std::string setup_error_;
    static inline std::string ca_file_;
    static inline TestServer* server_ = nullptr;
    static inline UnboundServer* unbound_ = nullptr;
    static inline std::string unbound_error_;

    std::unique_ptr<async::Runtime> runtime_ = *async::Runtime::start({2, 2});
    std::shared_ptr<zolve::testing::ScriptedUpstream> upstream_ =
        std::make_shared<zolve::testing::ScriptedUpstream>(time::real_time());
    dns::DohResolver resolver_{
        upstream_, time::real_time(), [] {
            dns::ResolverSettings settings;
            settings.servers = std::make_shared<const std::vector<dns::DnsServer>>(
                std::vector<dns::DnsServer>{*dns::parse_server_spec("192.0.2.1")});
            return settings;
        }()};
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
        for (const auto& [name, value] : c.request.headers) {
            EXPECT_EQ(echo["headers"].value(nlohmann::json::string_t(lower_name(name)), "?"),
                      value);
        }
    }
}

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

TEST_F(HttpClientTest, ConnectionTimeOutIsATimeOut) {
    auto stalled =
        send(get(fmt::format("https://127.0.0.1:{}/", server_->stall_port), 0), client(300ms));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().code, "ECONNABORTED") << stalled.error().message;
}

TEST_F(HttpClientTest, UntrustedCertificateIsANetworkError) {
    auto untrusted = runtime_->block_on(
        http_request(*HttpClient::build(http_client_builder(resolver_)), get(url("/echo"))));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, "ERR_NETWORK");
    EXPECT_THAT(untrusted.error().message, HasSubstr("certificate"));
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsReachedByOurResolver) {
    setenv("HTTPS_PROXY", fmt::format("http://proxy.test:{}", server_->proxy_port).c_str(), 1);
    auto proxied = send(get(url("/echo")));
    unsetenv("HTTPS_PROXY");
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_GE(nlohmann::json::parse(proxied->body)["tunnels"].get<int>(), 1);
}

TEST_F(HttpClientTest, ControlLookupReachesTheStandIn) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, (std::string("https://") + kControlName + "/").c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    EXPECT_NE(curl_easy_perform(easy), CURLE_OK);
    curl_easy_cleanup(easy);
    EXPECT_EQ(system_lookups().count(kControlName), 1u);
}

TEST_F(HttpClientTest, DnsResolveRunsTheWavesAgainstTheGivenServers) {
    if (unbound_ == nullptr) {
        GTEST_SKIP() << unbound_error_;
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
