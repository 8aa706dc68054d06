/*
 * Unit tests for the DNS-over-HTTPS resolver on a single-threaded test runtime whose clock only
 * moves when a test advances it or a delayed reply is waited on. A ScriptedUpstream answers each
 * name and type from a list of replies, one per query, optionally after a delay, and counts
 * queries, so tests can check how much work reached the servers. The fixture holds one resolver in
 * FollowDnsTtl mode: use() swaps its settings and cache capacity in place, lookup() and resolve()
 * run a single call to completion, and lookup_together() spawns several lookups before waiting so
 * that they overlap.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/dns/caching_mode.hpp"
#include "zolve/dns/dns_settings.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/testing/scripted_resolver.hpp"

namespace zolve::dns {
namespace {

using namespace std::chrono_literals;
using zolve::testing::failure;
using zolve::testing::records;
using zolve::testing::Reply;
using zolve::testing::ScriptedUpstream;
using Records = std::vector<std::string>;
using LookupResult = Result<Records>;
using ResolveResult = std::expected<std::vector<IpAddress>, ResolveError>;

constexpr auto A = RecordType::A;
constexpr auto AAAA = RecordType::AAAA;

// Starts from the scripted server settings and overrides only the cache mode and IPv6 flag;
// cache_mode is a raw byte, so tests can also store values that name no mode.
ResolverSettings settings_with(CachingMode mode, bool enable_ipv6 = true) {
    ResolverSettings settings = zolve::testing::scripted_server_settings();
    settings.cache_mode = static_cast<std::uint8_t>(mode);
    settings.enable_ipv6 = enable_ipv6;
    return settings;
}

// boost::asio::ip::make_address throws on text that is not an address, so only valid literals go
// in here.
std::vector<IpAddress> addresses(std::initializer_list<const char*> texts) {
    std::vector<IpAddress> out;
    for (const char* text : texts) {
        out.push_back(boost::asio::ip::make_address(text));
    }
    return out;
}

// Awaits the handles in the order given, not the order they finish, so results[i] always belongs
// to handles[i].
template <typename T>
async::Awaitable<std::vector<T>> join_all(std::vector<async::TaskHandle<T>> handles) {
    std::vector<T> results;
    for (auto& handle : handles) {
        auto joined = co_await handle.join();
        results.push_back(std::move(*joined));
    }
    co_return results;
}

class DohResolverTest : public ::testing::Test {
  protected:
    // replace_settings keeps the cached answers and trims them to the new capacity, as the
    // capacity test below checks.
    void use(ResolverSettings settings, std::size_t capacity = kDefaultCacheCapacity) {
        resolver_.replace_settings(std::move(settings), capacity);
    }
    void use(CachingMode mode) { use(settings_with(mode)); }

    LookupResult lookup(std::string name, RecordType type = A) {
        return runtime_.block_on(resolver_.lookup(std::move(name), type));
    }
    ResolveResult resolve(std::string host) {
        return runtime_.block_on(resolver_.resolve(std::move(host)));
    }
    // Starts the lookups together and waits for all of them.
    std::vector<LookupResult> lookup_together(const std::vector<std::string>& names) {
        std::vector<async::TaskHandle<LookupResult>> handles;
        for (const auto& name : names) {
            handles.push_back(runtime_.spawn(resolver_.lookup(name, A)));
        }
        return runtime_.block_on(join_all(std::move(handles)));
    }
    // Measured on the test clock, so exact equalities such as 1s hold no matter how long the test
    // really took.
    time::Duration elapsed() const { return runtime_.time()->now() - start_; }

    async::TestRuntime runtime_;
    // Declared after runtime_ so that the clock it reads already exists; upstream_ and resolver_
    // rely on the same member order.
    time::Instant start_ = runtime_.time()->now();
    std::shared_ptr<ScriptedUpstream> upstream_ =
        std::make_shared<ScriptedUpstream>(runtime_.time());
    DohResolver resolver_{upstream_, runtime_.time(), settings_with(CachingMode::FollowDnsTtl)};
};

// Bare and bracketed literals of both families parse straight to addresses: no query goes out and
// nothing is cached.
TEST_F(DohResolverTest, IpLiteralHostsNeedNoLookup) {
    const std::pair<const char*, const char*> cases[] = {
        {"[2001:db8::1]", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"192.0.2.7", "192.0.2.7"},
        {"[192.0.2.7]", "192.0.2.7"},
    };
    for (const auto& [host, expected] : cases) {
        auto result = resolve(host);
        ASSERT_TRUE(result) << host << ": " << result.error().message;
        EXPECT_EQ(*result, addresses({expected})) << host;
    }
    EXPECT_EQ(upstream_->total_queries(), 0);
    EXPECT_EQ(resolver_.cached_answer_count(), 0u);
}

// A addresses come first, then AAAA; "not an ip" is dropped rather than failing the call, and the
// second resolve, spelt differently, is served from the cache, so only the first call's two
// queries reach the upstream.
TEST_F(DohResolverTest, ResolveGivesARecordsThenAaaaRecordsAndSkipsNonAddresses) {
    upstream_->script("host.example", A, {records({"192.0.2.10", "not an ip", "192.0.2.11"})});
    upstream_->script("host.example", AAAA, {records({"2001:db8::10"})});
    auto result = resolve("Host.Example");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, addresses({"192.0.2.10", "192.0.2.11", "2001:db8::10"}));
    EXPECT_EQ(resolve("host.example"), result) << "from the cache";
    EXPECT_EQ(upstream_->total_queries(), 2);
}

TEST_F(DohResolverTest, ResolveRunsTheAAndAaaaLookupsAtTheSameTime) {
    // The second argument is the TTL in seconds, the third a reply delay; with both replies 1s
    // late, an elapsed time of 1s rather than 2s shows that the two queries overlap.
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 60, 1s)});
    upstream_->script("host.example", AAAA, {records({"2001:db8::10"}, 60, 1s)});
    ASSERT_TRUE(resolve("host.example"));
    EXPECT_EQ(elapsed(), 1s);
}

TEST_F(DohResolverTest, WithoutIpv6OnlyARecordsAreAskedFor) {
    use(settings_with(CachingMode::FollowDnsTtl, false));
    upstream_->script("host.example", A, {records({"192.0.2.10"})});
    upstream_->script("host.example", AAAA, {records({"2001:db8::10"})});
    auto result = resolve("host.example");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, addresses({"192.0.2.10"}));
    EXPECT_EQ(upstream_->queries("host.example", AAAA), 0);
}

// When A fails, its message wins even if AAAA failed too; only an empty A answer yields the "no
// addresses" text, which quotes the host as the caller spelt it, while the server error quotes the
// lower-cased name.
TEST_F(DohResolverTest, ResolveFailureTakesTheAMessageOrSaysNoAddresses) {
    const std::string a_failed =
        "all DNS servers failed for 'host.example'. last error: [192.0.2.1:53] refused";
    struct Case {
        const char* label;
        Reply a;
        Reply aaaa;
        ResolveResult expected;
    };
    const Case cases[] = {
        {"A fails, AAAA has addresses", failure("refused"), records({"2001:db8::10"}),
         addresses({"2001:db8::10"})},
        {"both fail", failure("refused"), failure("timed out"),
         std::unexpected(ResolveError{a_failed})},
        {"A fails, AAAA empty", failure("refused"), records({}),
         std::unexpected(ResolveError{a_failed})},
        {"A empty, AAAA fails", records({}), failure("refused"),
         std::unexpected(ResolveError{"no addresses found for 'Host.EXAMPLE'"})},
    };
    for (const Case& c : cases) {
        // A fresh resolver per case keeps the previous case's cached answers from answering; the
        // shared upstream is simply given new scripts.
        DohResolver resolver(upstream_, runtime_.time(), settings_with(CachingMode::FollowDnsTtl));
        upstream_->script("host.example", A, {c.a});
        upstream_->script("host.example", AAAA, {c.aaaa});
        EXPECT_EQ(runtime_.block_on(resolver.resolve("Host.EXAMPLE")), c.expected) << c.label;
    }
}

TEST_F(DohResolverTest, BeforeAnyServerIsConfiguredNamesFailAndIpLiteralsWork) {
    // Built without settings: there are no servers, so any name fails with that message, but
    // literals still resolve.
    DohResolver fresh(upstream_, runtime_.time());
    auto named = runtime_.block_on(fresh.resolve("api.example"));
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().message,
              "all DNS servers failed for 'api.example'. last error: no DNS servers configured");
    auto literal = runtime_.block_on(fresh.resolve("[2001:db8::1]"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, addresses({"2001:db8::1"}));
}

TEST_F(DohResolverTest, TenSimultaneousLookupsShareOneRunOfWaves) {
    // The 100ms delay keeps the first query open while the other nine join it, so exactly one
    // query goes out.
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 60, 100ms)});
    auto results = lookup_together(std::vector<std::string>(10, "host.example"));
    for (const auto& result : results) {
        EXPECT_EQ(result, LookupResult(Records{"192.0.2.10"}));
    }
    EXPECT_EQ(upstream_->queries("host.example", A), 1);
}

// Case is folded before the shared-lookup table and the cache are consulted, so both spellings and
// the later third one use one query and one entry.
TEST_F(DohResolverTest, NamesDifferingInCaseShareTheLookupAndTheCacheEntry) {
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 60, 100ms)});
    auto results = lookup_together({"Host.EXAMPLE", "host.example"});
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(lookup("HOST.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(upstream_->queries("host.example", A), 1);
    EXPECT_EQ(resolver_.cached_answer_count(), 1u);
}

TEST_F(DohResolverTest, InternationalisedNamesAreAskedForInTheirAsciiForm) {
    upstream_->script("xn--bcher-kva.example", A, {records({"192.0.2.10"})});
    upstream_->script("xn--bcher-kva.example", AAAA, {records({"2001:db8::10"})});
    // The literal is split so that the 'c' after the escape is not read as another hex digit of
    // \x.
    EXPECT_EQ(resolve("b\xc3\xbc"
                      "cher.example"),
              ResolveResult(addresses({"192.0.2.10", "2001:db8::10"})));
    EXPECT_EQ(lookup("B\xc3\x9c"
                     "CHER.example"),
              LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(resolve("xn--bcher-kva.example"),
              ResolveResult(addresses({"192.0.2.10", "2001:db8::10"})));
    // The UTF-8 spelling, its upper-case form and the ASCII form all reach the scripted xn-- name,
    // so only one A and one AAAA query are made.
    EXPECT_EQ(upstream_->total_queries(), 2);  // one entry per type, whatever the spelling

    // A name that cannot be converted fails with that message before any query is sent.
    auto invalid = resolve("\xff.example");
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().message.starts_with("invalid internationalised host name '"))
        << invalid.error().message;
    EXPECT_EQ(upstream_->total_queries(), 2);
}

// With a TTL of 60, the answer is still fresh at 59s and expired at exactly 60s, when the second
// scripted reply is fetched.
TEST_F(DohResolverTest, AnAnswerIsServedFromTheCacheUntilItsTtlRunsOut) {
    upstream_->script("host.example", A,
                      {records({"192.0.2.10"}, 60), records({"192.0.2.20"}, 60)});
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    runtime_.advance(59s);
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(upstream_->queries("host.example", A), 1);
    runtime_.advance(1s);
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.20"}));
    EXPECT_EQ(upstream_->queries("host.example", A), 2);
}

// A TTL of 0 is stale as soon as it is stored, so each of the three lookups goes upstream; the one
// scripted reply answers all three.
TEST_F(DohResolverTest, TtlZeroIsFetchedAgainOnEveryLookup) {
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 0)});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    }
    EXPECT_EQ(upstream_->queries("host.example", A), 3);
}

// Both types are empty, so resolve fails; the entries last 30s whatever TTL was sent: still two
// queries at 29s, four once 30s have passed.
TEST_F(DohResolverTest, AnEmptyAnswerIsCachedForThirtySeconds) {
    // The upstream's own TTL for an empty answer does not count.
    upstream_->script("nothing.example", A, {records({}, 3600)});
    upstream_->script("nothing.example", AAAA, {records({}, 3600)});
    const ResolveResult none =
        std::unexpected(ResolveError{"no addresses found for 'nothing.example'"});
    EXPECT_EQ(resolve("nothing.example"), none);
    runtime_.advance(29s);
    EXPECT_EQ(resolve("nothing.example"), none);
    EXPECT_EQ(upstream_->total_queries(), 2);
    runtime_.advance(1s);
    EXPECT_EQ(resolve("nothing.example"), none);
    EXPECT_EQ(upstream_->total_queries(), 4);
}

// The single failure reply serves both lookups, and each one queries again because nothing was
// cached.
TEST_F(DohResolverTest, FailuresAreNeverStored) {
    upstream_->script("host.example", A, {failure("refused")});
    EXPECT_FALSE(lookup("host.example"));
    EXPECT_FALSE(lookup("host.example"));
    EXPECT_EQ(upstream_->queries("host.example", A), 2);
    EXPECT_EQ(resolver_.cached_answer_count(), 0u);
}

// The first reply expires at once; the next lookups return it without waiting (elapsed stays 0s)
// and between them start only one refresh, whose 1s-delayed reply is then served from the cache
// without a third query.
TEST_F(DohResolverTest, StaleWhileRevalidateServesOldRecordsWithOneRefreshBehind) {
    use(CachingMode::StaleWhileRevalidate);
    upstream_->script("host.example", A,
                      {records({"192.0.2.10"}, 0), records({"192.0.2.20"}, 60, 1s)});
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));

    // Expired: the old records at once, twice, and a single refresh.
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(elapsed(), 0s);
    runtime_.run_until_idle();
    EXPECT_EQ(upstream_->queries("host.example", A), 2);

    runtime_.advance(1s);
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.20"}));
    EXPECT_EQ(upstream_->queries("host.example", A), 2);
}

// An expired answer is given only when the servers fail; a successful query replaces it, and a
// name with nothing stored still gets the failure.
TEST_F(DohResolverTest, StaleIfErrorFallsBackToExpiredRecordsOnly) {
    use(CachingMode::StaleIfError);
    upstream_->script("host.example", A,
                      {records({"192.0.2.10"}, 0), failure("refused"), records({"192.0.2.30"})});
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"})) << "servers failed";
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.30"})) << "servers answered";
    EXPECT_EQ(upstream_->queries("host.example", A), 3);

    upstream_->script("new.example", A, {failure("refused")});
    EXPECT_EQ(lookup("new.example"),
              LookupResult(fail(
                  "all DNS servers failed for 'new.example'. last error: [192.0.2.1:53] refused")));
}

// Both the value 0 and 200, which names no mode, act like FollowDnsTtl here: after the TTL-0
// answer expires, the failure is returned instead of the old record.
TEST_F(DohResolverTest, FollowDnsTtlNeverReturnsExpiredRecords) {
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{200}}) {
        ResolverSettings settings = settings_with(CachingMode::FollowDnsTtl);
        settings.cache_mode = mode;
        DohResolver resolver(upstream_, runtime_.time(), settings);
        upstream_->script("host.example", A, {records({"192.0.2.10"}, 0), failure("refused")});
        EXPECT_TRUE(runtime_.block_on(resolver.lookup("host.example", A)));
        EXPECT_FALSE(runtime_.block_on(resolver.lookup("host.example", A))) << int{mode};
    }
}

// Bypass neither shares the concurrent lookups (two queries) nor stores their result, so switching
// to FollowDnsTtl queries again (three queries).
TEST_F(DohResolverTest, BypassStoresNothingAndDoesNotShare) {
    use(CachingMode::Bypass);
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 60, 100ms)});
    auto results = lookup_together({"host.example", "Host.Example"});
    EXPECT_EQ(results[0], LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(upstream_->queries("host.example", A), 2);
    EXPECT_EQ(resolver_.cached_answer_count(), 0u);

    use(CachingMode::FollowDnsTtl);
    EXPECT_TRUE(lookup("host.example"));
    EXPECT_EQ(upstream_->queries("host.example", A), 3);

    use(CachingMode::Bypass);  // nor is a stored answer used
    upstream_->script("host.example", AAAA, {records({})});
    EXPECT_TRUE(resolve("host.example"));
    EXPECT_EQ(upstream_->queries("host.example", A), 4);

    // Not even when both of the host's answers are fresh in the cache, which
    // other modes answer from without a lookup.
    use(CachingMode::FollowDnsTtl);
    upstream_->script("host.example", AAAA, {records({"2001:db8::10"})});
    EXPECT_TRUE(resolve("host.example"));
    EXPECT_EQ(upstream_->queries("host.example", A), 4) << "A from the cache";
    use(CachingMode::Bypass);
    EXPECT_TRUE(resolve("host.example"));
    // Bypass ignores the two answers cached under FollowDnsTtl: A reaches 5, and AAAA reaches 3
    // (one under Bypass, one cached, one more now).
    EXPECT_EQ(upstream_->queries("host.example", A), 5);
    EXPECT_EQ(upstream_->queries("host.example", AAAA), 3);
}

// A shared lookup runs as a task of its own: a waiter that gives up (its
// time-out, its cancellation) stops neither the lookup nor the other waiters.
TEST_F(DohResolverTest, AWaiterThatGivesUpLeavesTheSharedLookupRunning) {
    // The 2s delay keeps the lookup running past the 1s time-out given to the hasty waiter and
    // past the abort of the cancelled one.
    upstream_->script("host.example", A, {records({"192.0.2.10"}, 60, 2s)});
    auto patient = runtime_.spawn(resolver_.lookup("host.example", A));
    auto cancelled = runtime_.spawn(resolver_.lookup("host.example", A));
    auto hasty =
        runtime_.block_on(time::timeout(*runtime_.time(), 1s, resolver_.lookup("host.example", A)));
    EXPECT_FALSE(hasty) << "timed out";
    cancelled.abort();

    auto joined = runtime_.block_on(patient.join());
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, LookupResult(Records{"192.0.2.10"}));
    // The patient waiter gets the answer at 2s from the single query; none was abandoned, so
    // neither the time-out nor the abort stopped the lookup.
    EXPECT_EQ(elapsed(), 2s);
    EXPECT_EQ(upstream_->queries("host.example", A), 1);
    EXPECT_EQ(upstream_->abandoned(), 0);
}

TEST_F(DohResolverTest, ALookupWhoseOnlyWaiterGaveUpStillFillsTheCache) {
    // The first reply has a TTL of 0 and a 2s delay, so it stays in flight after the 1s time-out
    // and is expired as soon as it lands.
    upstream_->script("host.example", A,
                      {records({"192.0.2.10"}, 0, 2s), records({"192.0.2.20"}, 60)});
    auto hasty =
        runtime_.block_on(time::timeout(*runtime_.time(), 1s, resolver_.lookup("host.example", A)));
    EXPECT_FALSE(hasty);
    // A later waiter joins the lookup still running rather than starting one.
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.10"}));
    EXPECT_EQ(elapsed(), 2s);
    EXPECT_EQ(upstream_->queries("host.example", A), 1);
    // Its table entry is gone: the expired answer is looked up anew.
    EXPECT_EQ(lookup("host.example"), LookupResult(Records{"192.0.2.20"}));
    EXPECT_EQ(upstream_->queries("host.example", A), 2);
}

// Caches three names; then touching a.example leaves b.example oldest, so shrinking to two evicts
// it and only it is queried again: 3 + 1 = 4 queries.
TEST_F(DohResolverTest, NewSettingsKeepTheCacheAndShrinkItToTheNewCapacity) {
    for (const char* name : {"a.example", "b.example", "c.example"}) {
        upstream_->script(name, A, {records({"192.0.2.10"})});
        ASSERT_TRUE(lookup(name));
    }
    ASSERT_TRUE(lookup("a.example"));  // b.example is now the least recently used
    use(settings_with(CachingMode::StaleIfError), 2);
    EXPECT_EQ(resolver_.cached_answer_count(), 2u);
    // 3 is the byte settings_with stored for StaleIfError.
    EXPECT_EQ(resolver_.settings().cache_mode, 3);

    for (const char* name : {"a.example", "c.example", "b.example"}) {
        ASSERT_TRUE(lookup(name));
    }
    EXPECT_EQ(upstream_->total_queries(), 4) << "only b.example was asked again";
}

// apply_dns_config writes to the given stream and applies cache_mode 2 as-is; a max_cache_size of
// 0 still leaves room for one answer.
TEST_F(DohResolverTest, DnsConfigurationReplacesTheSettingsAndSizesTheCache) {
    DnsConfig config;
    config.servers = {"192.0.2.1"};
    config.max_cache_size = 0;
    config.cache_mode = 2;
    std::ostringstream diagnostics;
    ASSERT_TRUE(apply_dns_config(resolver_, config, diagnostics));
    EXPECT_EQ(resolver_.settings().cache_mode, 2);

    for (const char* name : {"a.example", "b.example"}) {
        upstream_->script(name, A, {records({"192.0.2.10"})});
        ASSERT_TRUE(lookup(name));
    }
    EXPECT_EQ(resolver_.cached_answer_count(), 1u) << "a capacity of 0 holds one answer";
}

// Formatting gives the bare message; debug_string wraps it in the type name and escapes the inner
// double quote.
TEST(ResolveError, DisplaysItsMessageAndDebugsAsTheTypeName) {
    const ResolveError error{"no addresses found for 'a\"b'"};
    EXPECT_EQ(fmt::format("{}", error), "no addresses found for 'a\"b'");
    EXPECT_EQ(error.debug_string(), R"(ResolveError("no addresses found for 'a\"b'"))");
}

}  // namespace
}  // namespace zolve::dns
