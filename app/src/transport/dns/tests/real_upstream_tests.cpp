#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/doh_resolver.hpp"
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

// The local ports of our ESTABLISHED IPv4 connections to `server_port`.
std::vector<std::uint16_t> client_ports_to(std::uint16_t server_port) {
    std::vector<std::uint16_t> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned local_port = 0;
        unsigned remote_port = 0;
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x", &local_port, &remote_port,
                        &state) == 3 &&
            remote_port == server_port && state == 0x01) {
            ports.push_back(static_cast<std::uint16_t>(local_port));
        }
    }
    return ports;
}

// Runs nft on `commands`, in this test's own network namespace; gives its output.
Result<std::string> nft(const std::string& commands) {
    const std::filesystem::path script =
        std::filesystem::temp_directory_path() / fmt::format("zolve-dns-nft-{}", getpid());
    std::ofstream(script) << commands;
    FILE* pipe = popen(fmt::format("nft -f {} 2>&1", script.string()).c_str(), "r");
    if (pipe == nullptr) {
        return fail("nft could not be started");
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe);
    std::filesystem::remove(script);
    if (status != 0) {
        return fail("nft failed: {}", output);
    }
    return output;
}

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
    // How many TLS connections the fault server has accepted so far.
    static Result<int> accepted_connections(DnsUpstream& upstream) {
        auto answer = ask(upstream, fault_doh(), "conns.test", RecordType::TXT);
        if (!answer || answer->records.size() != 1) {
            return fail("conns.test: {}", answer ? "not one record" : answer.error());
        }
        return std::stoi(answer->records[0]);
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

// The answer, or a failure whose message starts with the expected one.
void expect_outcome(const Result<DnsAnswer>& answer, const Result<DnsAnswer>& expected) {
    ASSERT_EQ(answer.has_value(), expected.has_value()) << (answer ? "an answer" : answer.error());
    if (answer) {
        EXPECT_EQ(answer->records, expected->records);
        EXPECT_EQ(answer->ttl, expected->ttl);
    } else {
        EXPECT_THAT(answer.error(), StartsWith(expected.error()));
        EXPECT_FALSE(answer.error().empty());
    }
}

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
        expect_outcome(ask(*upstream, fault_doh(), fault.name, RecordType::A), fault.expected);
    }
}

// Replies that hold more than, or other than, the answer to the question
// asked: 203.0.113.66 is in no answer to these questions. Over UDP a datagram
// for another question is dropped and the wait for ours goes on until the
// query times out.
struct ForeignReplyCase {
    const char* name;
    Result<DnsAnswer> over_doh;
    Result<DnsAnswer> over_plain;
};

std::unexpected<std::string> another_question(std::string_view instead, std::string_view asked) {
    return fail("DNS answer is for another question: '{}' instead of '{}'", instead, asked);
}

const std::vector<ForeignReplyCase> kForeignReplyCases = {
    {"wrongq.test", another_question("evil.test A IN", "wrongq.test A IN"),
     fail("request timed out")},
    {"wrongtypeq.test", another_question("wrongtypeq.test AAAA IN", "wrongtypeq.test A IN"),
     fail("request timed out")},
    {"wrongclassq.test", another_question("wrongclassq.test A CH", "wrongclassq.test A IN"),
     fail("request timed out")},
    {"noq.test", fail("DNS answer holds 0 questions instead of 'noq.test A IN'"),
     fail("request timed out")},
    {"upperq.test", DnsAnswer{{"192.0.2.1"}, 60}, DnsAnswer{{"192.0.2.1"}, 60}},
    {"othername.test", DnsAnswer{{}, 30}, DnsAnswer{{}, 30}},
    {"mixed.test", DnsAnswer{{"192.0.2.1"}, 60}, DnsAnswer{{"192.0.2.1"}, 60}},
    {"chain.test", DnsAnswer{{"192.0.2.7"}, 60}, DnsAnswer{{"192.0.2.7"}, 60}},
    {"loop.test", DnsAnswer{{}, 30}, DnsAnswer{{}, 30}},
    // Our own query sent back: not a response.
    {"echo.test", fail("DoH server's answer does not belong to the query"),
     DnsAnswer{{"192.0.2.1"}, 60}},
};

TEST_F(RealUpstreamTest, DohTakesOnlyTheRecordsThatAnswerItsQuestion) {
    auto upstream = trusting_upstream();
    for (const auto& reply : kForeignReplyCases) {
        SCOPED_TRACE(reply.name);
        expect_outcome(ask(*upstream, fault_doh(), reply.name, RecordType::A), reply.over_doh);
    }
}

TEST_F(RealUpstreamTest, PlainDnsTakesOnlyTheRecordsThatAnswerItsQuestion) {
    // Only the rows that must time out get the short limit; an answer has as
    // long as elsewhere, however loaded the machine.
    auto answered = trusting_upstream();
    auto timed_out = trusting_upstream(1000ms);
    for (const auto& reply : kForeignReplyCases) {
        SCOPED_TRACE(reply.name);
        DnsUpstream& upstream = reply.over_plain ? *answered : *timed_out;
        expect_outcome(ask(upstream, fault_plain(), reply.name, RecordType::A), reply.over_plain);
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

// What the default route moving into a tunnel does to a pooled connection:
// whatever our end sends on it next is answered with a reset. Here a rule
// rejects what that connection's port sends while a query waits on it, and
// the server pings the connection (asked over another one), so our side's
// acknowledgement meets the reset under the waiting query.
TEST_F(RealUpstreamTest, AQueryOnAPooledConnectionThatIsResetIsAnsweredOnANewOne) {
    auto upstream = trusting_upstream();
    auto bystander = trusting_upstream();  // asks for the pings
    const std::uint16_t doh_port = servers_->faults.doh_port;
    const DnsServer server = *parse_server_spec(fault_doh());
    std::vector<std::uint16_t> bystander_ports;
    // Sends `name` (the server holds the first query for it) on the query's
    // pooled connection, then resets that connection under it; gives the
    // query's outcome.
    auto reset_under = [&](const std::string& name, const std::string& also) -> Result<DnsAnswer> {
        std::vector<std::uint16_t> ports = client_ports_to(doh_port);
        auto held = runtime_->spawn(upstream->query(server, name, RecordType::A));
        // Long enough for the query and any delayed acknowledgement to go out.
        std::this_thread::sleep_for(250ms);
        const std::vector<std::uint16_t> now = client_ports_to(doh_port);
        if (now != ports) {
            return fail("the query did not go out on a pooled connection");
        }
        ports.erase(std::remove_if(ports.begin(), ports.end(),
                                   [&](std::uint16_t port) {
                                       return std::find(bystander_ports.begin(),
                                                        bystander_ports.end(),
                                                        port) != bystander_ports.end();
                                   }),
                    ports.end());
        if (ports.size() != 1) {
            return fail("{} pooled connections instead of one", ports.size());
        }
        auto rule = nft(
            fmt::format("add rule inet zolve_doh_test out tcp sport {} reject with tcp reset\n{}",
                        ports[0], also));
        if (!rule) {
            return fail(std::move(rule.error()));
        }
        if (auto ping = ask(*bystander, fault_doh(), "ping.test", RecordType::A); !ping) {
            return fail("ping: {}", ping.error());
        }
        auto outcome = held.join_blocking();
        if (!outcome) {
            return fail("the query was dropped");
        }
        return std::move(*outcome);
    };
    auto table =
        nft("add table inet zolve_doh_test\n"
            "add chain inet zolve_doh_test out { type filter hook output priority 0; }\n"
            "add counter inet zolve_doh_test new_connections\n");
    ASSERT_TRUE(table) << table.error();
    struct DropTable {
        ~DropTable() { (void)nft("delete table inet zolve_doh_test\n"); }
    } drop_table;
    auto before = accepted_connections(*bystander);
    ASSERT_TRUE(before) << before.error();
    bystander_ports = client_ports_to(doh_port);
    ASSERT_TRUE(accepted_connections(*upstream));

    auto answered = reset_under("hangonce.test", "");
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->records, std::vector<std::string>{"192.0.2.1"});
    auto after = accepted_connections(*bystander);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, *before + 2) << "the query's first and its new connection";

    // The new connection is reset the same way, and no other can be made:
    // the query fails after one try for a new connection, not more.
    auto refused = reset_under(
        "hangonce.again.test",
        fmt::format("add rule inet zolve_doh_test out tcp dport {} tcp flags & (syn | ack) == syn "
                    "counter name new_connections reject with tcp reset\n",
                    doh_port));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    auto counted = nft("list counter inet zolve_doh_test new_connections\n");
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_THAT(*counted, HasSubstr("packets 1 ")) << "not one new connection tried";
}

// curl gives up on a stream that failed on a reused connection where it
// would retry an HTTP/1.1 request; the engine sends it once more on a new
// connection, but never a query whose own connection failed it.
TEST_F(RealUpstreamTest, AStreamThatFailsOnAReusedConnectionIsSentOnceMoreOnANewOne) {
    auto upstream = trusting_upstream();
    const int connections = accepted_connections(*upstream).value_or(-1);
    ASSERT_GT(connections, 0);

    auto answered = ask(*upstream, fault_doh(), "resetonce.test", RecordType::A);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->records, std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(accepted_connections(*upstream), connections + 1);

    auto failing = ask(*upstream, fault_doh(), "reset.test", RecordType::A);
    ASSERT_FALSE(failing);
    EXPECT_THAT(failing.error(), HasSubstr("HTTP/2 stream"));
    EXPECT_EQ(accepted_connections(*upstream), connections + 2) << "not one more connection";

    auto own_connection =
        ask(*trusting_upstream(), fault_doh(), "resetonce.again.test", RecordType::A);
    ASSERT_FALSE(own_connection);
    EXPECT_EQ(accepted_connections(*upstream), connections + 3)
        << "only the query's own connection";
}

// What the resolver caches, and answers later lookups from, is only what the
// upstream kept.
TEST_F(RealUpstreamTest, TheResolverCachesOnlyTheRecordsThatAnswerItsQuestion) {
    ResolverSettings settings;
    settings.servers =
        std::make_shared<std::vector<DnsServer>>(std::vector{*parse_server_spec(fault_doh())});
    const DohResolver resolver(trusting_upstream(), time::real_time(), settings);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "asked" : "from the cache");
        auto mixed = runtime_->block_on(resolver.lookup("mixed.test", RecordType::A));
        ASSERT_TRUE(mixed) << mixed.error();
        EXPECT_EQ(*mixed, std::vector<std::string>{"192.0.2.1"});
        auto forged = runtime_->block_on(resolver.lookup("wrongq.test", RecordType::A));
        ASSERT_FALSE(forged);
        EXPECT_THAT(forged.error(), HasSubstr("DNS answer is for another question"));
    }
    EXPECT_EQ(resolver.cached_answer_count(), 1U);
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

TEST_F(RealUpstreamTest, PlainDnsTakesOnlyTheAnswerToItsOwnQuestion) {
    // First an answer with the right id for another name, then the real one
    // with the name in another case.
    auto answer = ask(*trusting_upstream(), fault_plain(), "otherq.test", RecordType::A);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->records, std::vector<std::string>{"192.0.2.1"});
}

TEST_F(RealUpstreamTest, PlainDnsRetryOverTcpSharesTheQuerysLimit) {
    // The truncated answer takes 2.7 s of the 3 s limit; the silent TCP retry
    // gets the rest (3 s in all), not a limit of its own (5.7 s): the bound
    // lies halfway between.
    constexpr auto kLimit = 3000ms;
    constexpr auto kTruncatedAfter = 2700ms;
    auto upstream = trusting_upstream(kLimit);
    const auto started = std::chrono::steady_clock::now();
    auto late = ask(*upstream, fault_plain(), "latetc.test", RecordType::A);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "request timed out");
    EXPECT_LT(took, kLimit + kTruncatedAfter / 2);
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
