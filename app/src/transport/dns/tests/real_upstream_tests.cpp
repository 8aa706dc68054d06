#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/query_waves.hpp"
#include "zolve/dns/real_upstream.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/system_resolver_stand_in.hpp"
#include "zolve/testing/test_servers.hpp"

namespace zolve::dns {
namespace {

using namespace std::chrono_literals;
using namespace zolve::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

constexpr const char* kControlName = "only-the-control-asks-for-this.invalid";

struct Servers {
    std::filesystem::path dir;
    TestPki pki;
    UnboundServer unbound;
    FaultServer faults;
};

class RealUpstreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!in_private_netns()) {
            return;
        }
        char pattern[] = "/tmp/zolve-dns-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr) {
            setup_error_ = "mkdtemp failed";
            return;
        }
        auto pki = TestPki::make(dir);
        if (!pki) {
            setup_error_ = pki.error();
            return;
        }
        auto unbound = UnboundServer::start(dir, *pki);
        if (!unbound) {
            setup_error_ = unbound.error();
            return;
        }
        auto faults = FaultServer::start(*pki);
        if (!faults) {
            setup_error_ = faults.error();
            return;
        }
        servers_ = new Servers{dir, *pki, std::move(*unbound), std::move(*faults)};
        runtime_ = std::move(*async::Runtime::start({2, 2}));
    }
    static void TearDownTestSuite() {
        runtime_.reset();
        if (servers_ != nullptr) {
            std::filesystem::remove_all(servers_->dir);
            delete servers_;
            servers_ = nullptr;
        }
    }
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_NE(servers_, nullptr) << setup_error_;
    }
    // Whatever a test did, the system resolver was never asked (CTest runs
    // each test in a process of its own, so this is checked per test).
    void TearDown() override {
        std::multiset<std::string> others = system_lookups();
        others.erase(kControlName);
        EXPECT_TRUE(others.empty()) << "the system resolver was asked for " << *others.begin();
    }

    static std::shared_ptr<RealUpstream> trusting_upstream(
        std::chrono::milliseconds timeout = 5000ms) {
        return std::make_shared<RealUpstream>(
            RealUpstreamOptions{timeout, servers_->pki.ca_cert.string()});
    }
    static Result<DnsAnswer> ask(DnsUpstream& upstream, const std::string& entry,
                                 const std::string& name, RecordType type) {
        auto server = parse_server_spec(entry);
        if (!server) {
            return fail("test entry: {}", server.error());
        }
        return runtime_->block_on(upstream.query(*server, name, type));
    }
    static std::string fault_doh() {
        return fmt::format("https://doh.test:{}/dns-query#127.0.0.1", servers_->faults.doh_port);
    }
    static std::string fault_plain() {
        return fmt::format("127.0.0.1:{}", servers_->faults.plain_port);
    }

    static inline Servers* servers_ = nullptr;
    static inline std::string setup_error_;
    static inline std::unique_ptr<async::Runtime> runtime_;
};

struct InteropCase {
    const char* name;
    RecordType type;
    std::vector<std::string> records;
    std::uint32_t ttl;
};

const std::vector<InteropCase> kInteropCases = {
    {"a.test", RecordType::A, {"192.0.2.10", "192.0.2.11"}, 120},
    {"A.Test.", RecordType::A, {"192.0.2.10", "192.0.2.11"}, 120},
    {"a.test", RecordType::AAAA, {"2001:db8::10"}, 100},
    {"alias.test", RecordType::CNAME, {"a.test"}, 300},
    {"alias.test", RecordType::A, {}, 30},  // unbound sends the CNAME alone
    {"txt.test", RecordType::TXT, {"abcdef"}, 60},
    {"missing.test", RecordType::A, {}, 30},
};

TEST_F(RealUpstreamTest, AnswersFromUnboundOverEveryTransport) {
    auto upstream = trusting_upstream();
    for (const std::string entry :
         {"https://doh.test:8443/dns-query#127.0.0.11",
          "https://127.0.0.11:8443/dns-query?ignored=1", "127.0.0.11:5300",
          "https://[::1]:8443/dns-query", "https://doh.test:8443/dns-query#::1", "[::1]:5300"}) {
        for (const auto& query : kInteropCases) {
            SCOPED_TRACE(entry + " " + query.name);
            auto answer = ask(*upstream, entry, query.name, query.type);
            ASSERT_TRUE(answer) << answer.error();
            std::vector<std::string> records = answer->records;
            std::sort(records.begin(), records.end());
            EXPECT_EQ(records, query.records);
            EXPECT_EQ(answer->ttl, query.ttl);
        }
    }
    EXPECT_EQ(upstream->client_count(), 6U);
}

TEST_F(RealUpstreamTest, ServerRefusalIsAFailure) {
    auto answer = ask(*trusting_upstream(), "https://doh.test:8443/dns-query#127.0.0.11",
                      "outside.example", RecordType::A);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "DNS server responded with REFUSED");
}

TEST_F(RealUpstreamTest, CertificateMustMatchTheUrlHostAndATrustedCa) {
    auto wrong_name = ask(*trusting_upstream(), "https://other.test:8443/dns-query#127.0.0.11",
                          "a.test", RecordType::A);
    ASSERT_FALSE(wrong_name);
    EXPECT_THAT(wrong_name.error(), HasSubstr("other.test"));

    RealUpstream system_store;  // our test CA is not in it
    auto untrusted =
        ask(system_store, "https://doh.test:8443/dns-query#127.0.0.11", "a.test", RecordType::A);
    ASSERT_FALSE(untrusted);
    EXPECT_THAT(untrusted.error(), HasSubstr("certificate"));
}

struct FaultCase {
    const char* name;
    Result<DnsAnswer> expected;  // on failure: the start of the message
};

TEST_F(RealUpstreamTest, FaultsOfADohServerBecomeMessages) {
    auto upstream = trusting_upstream(1500ms);
    const std::vector<FaultCase> cases = {
        {"slow.test", DnsAnswer{{"192.0.2.1"}, 60}},
        {"nx.test", DnsAnswer{{}, 30}},
        {"hang.test", fail("Operation timed out after ")},
        {"http500.test", fail("DoH server answered HTTP status 500")},
        {"wrongtype.test", fail("DoH server answered with content type 'text/plain' instead of "
                                "application/dns-message")},
        {"cut.test", fail("malformed DNS message")},
        {"reset.test", fail("")},
    };
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.name);
        auto answer = ask(*upstream, fault_doh(), fault.name, RecordType::A);
        ASSERT_EQ(answer.has_value(), fault.expected.has_value())
            << (answer ? "an answer" : answer.error());
        if (answer) {
            EXPECT_EQ(*answer, *fault.expected);
        } else {
            EXPECT_THAT(answer.error(), StartsWith(fault.expected.error()));
            EXPECT_FALSE(answer.error().empty());
        }
    }
}

TEST_F(RealUpstreamTest, DohNeedsHttp2) {
    auto answer =
        ask(*trusting_upstream(),
            fmt::format("https://doh.test:{}/dns-query#127.0.0.1", servers_->faults.http1_port),
            "a.test", RecordType::A);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "DoH server did not answer over HTTP/2");
}

TEST_F(RealUpstreamTest, QueriesToOneServerShareOneHttp2Connection) {
    auto upstream = trusting_upstream();
    auto server = *parse_server_spec(fault_doh());
    std::vector<async::TaskHandle<Result<DnsAnswer>>> lookups;
    for (int i = 0; i < 8; ++i) {
        lookups.push_back(runtime_->spawn(upstream->query(server, "slow.test", RecordType::A)));
    }
    for (auto& lookup : lookups) {
        auto answer = lookup.join_blocking();
        ASSERT_TRUE(answer && *answer);
    }
    auto before = ask(*upstream, fault_doh(), "conns.test", RecordType::TXT);
    ASSERT_TRUE(before) << before.error();
    auto again = ask(*upstream, fault_doh(), "conns.test", RecordType::TXT);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(before->records, again->records) << "a later query opened a new connection";
    EXPECT_EQ(upstream->client_count(), 1U);
}

TEST_F(RealUpstreamTest, PlainDnsFallsBackToTcpForATruncatedAnswer) {
    auto upstream = trusting_upstream();
    auto small = ask(*upstream, fault_plain(), "a.test", RecordType::A);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->records, std::vector<std::string>{"192.0.2.1"});
    auto big = ask(*upstream, fault_plain(), "big.test", RecordType::A);
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->records.size(), 40U);
}

TEST_F(RealUpstreamTest, PlainDnsFailures) {
    auto upstream = trusting_upstream(300ms);
    auto refused = ask(*upstream, "127.0.0.1:9", "a.test", RecordType::A);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connection refused");
    auto silent = ask(*upstream, fault_plain(), "hang.test", RecordType::A);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "request timed out");
    auto bad_name = ask(*upstream, fault_plain(), "a..test", RecordType::A);
    ASSERT_FALSE(bad_name);
    EXPECT_THAT(bad_name.error(), StartsWith("invalid DNS name 'a..test.'"));
}

TEST_F(RealUpstreamTest, DohServerWithoutAddressIsRefusedWithoutTraffic) {
    RealUpstream upstream;
    const DnsServer unpinned{DohServer{"https://doh.test/dns-query", "doh.test", std::nullopt}};
    auto answer = runtime_->block_on(upstream.query(unpinned, "a.test", RecordType::A));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "DoH server 'https://doh.test/dns-query' has no pinned ip");
    EXPECT_EQ(upstream.client_count(), 0U);
}

TEST_F(RealUpstreamTest, WavesOverRealServersSkipTheDeadOnes) {
    auto settings = ResolverSettings{};
    settings.servers = std::make_shared<std::vector<DnsServer>>(
        std::vector<DnsServer>{*parse_server_spec("127.0.0.1:9"),
                               *parse_server_spec(fmt::format("https://doh.test:{}/q#127.0.0.1",
                                                              servers_->faults.doh_port)),
                               *parse_server_spec("https://doh.test:8443/dns-query#127.0.0.11")});
    settings.parallel_workers = 1;
    settings.happy_eyeballs = 200ms;
    auto answer = runtime_->block_on(run_waves(WaveContext{trusting_upstream(), time::real_time()},
                                               settings, "hang.test", RecordType::A));
    // The fault server never answers "hang.test"; unbound says it does not exist.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (DnsAnswer{{}, 30}));
}

// The stand-in above does see curl's lookups: a URL given by name reaches it.
TEST(SystemResolver, StandInSeesCurlsLookups) {
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, (std::string("https://") + kControlName + "/").c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    EXPECT_EQ(code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(system_lookups().count(kControlName), 1U);
}

}  // namespace
}  // namespace zolve::dns
