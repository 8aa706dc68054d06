/*
 * Tests run_waves against a scripted DnsUpstream on a TestRuntime whose virtual clock makes query
 * times exact. Servers are asked in waves of parallel_workers. The next wave starts after the
 * happy_eyeballs stagger, or at once when every query in the current wave has failed. The first
 * answer wins, even an empty one, and the other queries are cancelled. ScriptedUpstream records
 * which server was asked and when, and it counts the queries still running, so the tests can check
 * the schedule, the final error message and that cancellation reached every worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/dns/query_waves.hpp"
#include "zolve/dns/server_spec.hpp"

namespace zolve::dns {
namespace {

using namespace std::chrono_literals;

// What a scripted server does with each query: after `delay`, answer or fail;
// `hang` never ends (until cancelled).
struct Script {
    time::Duration delay{};
    Result<DnsAnswer> outcome = DnsAnswer{};
    bool hang = false;
};

// Every scripted answer carries a TTL of 60.
Script answers(std::vector<std::string> records, time::Duration delay = {}) {
    return Script{delay, DnsAnswer{std::move(records), 60}};
}
Script fails(std::string message, time::Duration delay = {}) {
    return Script{delay, fail(std::move(message))};
}
Script hangs() {
    return Script{{}, DnsAnswer{}, true};
}

class ScriptedUpstream final : public DnsUpstream {
  public:
    explicit ScriptedUpstream(std::shared_ptr<time::TimeSource> time) : time_(std::move(time)) {}

    void script(const std::string& server, Script script) { scripts_[server] = std::move(script); }

    async::Awaitable<Result<DnsAnswer>> query(const DnsServer& server, std::string_view name,
                                              RecordType) override {
        const std::string key = server.display_form();
        {
            std::lock_guard lock(mutex_);
            asked_.emplace_back(key, time_->now());
            names_.emplace_back(name);
        }
        // at() throws for a server with no script, so every server that a test's settings can
        // reach needs one. The script is copied so the coroutine keeps its own across suspensions.
        const Script script = scripts_.at(key);
        ++active_;
        // Leave decrements the counter when the coroutine frame is destroyed, whether the query
        // finished or was cancelled while suspended, so active() returning to 0 shows that no
        // query is left.
        struct Leave {
            std::atomic<int>& active;
            ~Leave() { --active; }
        } leave{active_};
        if (script.hang) {
            // Nobody cancels this fresh token, so this await never completes on its own, and the
            // query ends only when it is cancelled from outside.
            co_await async::CancellationToken().cancelled();
        }
        // Sleeping on the shared TimeSource lets the test runtime's clock decide when each outcome
        // arrives.
        co_await time_->sleep_for(script.delay);
        co_return script.outcome;
    }

    std::vector<std::pair<std::string, time::Instant>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    int active() const { return active_; }

  private:
    std::shared_ptr<time::TimeSource> time_;
    std::map<std::string, Script> scripts_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, time::Instant>> asked_;
    std::vector<std::string> names_;
    std::atomic<int> active_{0};
};

class QueryWaves : public testing::Test {
  protected:
    // Builds servers 192.0.2.1..server_count with a 500 ms stagger, four workers and retry 1 by
    // default.
    ResolverSettings settings(std::size_t server_count, std::uint64_t parallel = 4,
                              std::uint32_t retry = 1) {
        auto servers = std::make_shared<std::vector<DnsServer>>();
        for (std::size_t i = 1; i <= server_count; ++i) {
            servers->push_back(*parse_server_spec(fmt::format("192.0.2.{}", i)));
        }
        ResolverSettings result;
        result.servers = servers;
        result.parallel_workers = parallel;
        result.retry = retry;
        result.happy_eyeballs = 500ms;
        return result;
    }
    static std::string server(int i) { return fmt::format("192.0.2.{}:53", i); }

    Result<DnsAnswer> run(const ResolverSettings& config, std::string name = "host.example") {
        // block_on advances the virtual clock until the lookup ends, so now() - start_ afterwards
        // gives the lookup's duration.
        return runtime_.block_on(run_waves(WaveContext{upstream_, runtime_.time()}, config,
                                           std::move(name), RecordType::A));
    }
    // When each server was asked, relative to the start.
    std::vector<std::pair<std::string, time::Duration>> asked() const {
        std::vector<std::pair<std::string, time::Duration>> result;
        for (auto& [key, at] : upstream_->asked()) {
            result.emplace_back(key, at - start_);
        }
        return result;
    }

    async::TestRuntime runtime_;
    // Initialised after runtime_ because members are initialised in declaration order, and
    // runtime_ is declared first.
    time::Instant start_ = runtime_.time()->now();
    std::shared_ptr<ScriptedUpstream> upstream_ =
        std::make_shared<ScriptedUpstream>(runtime_.time());
};

using Asked = std::vector<std::pair<std::string, time::Duration>>;

TEST_F(QueryWaves, NoServersFailsWithoutAsking) {
    // The error quotes the name in the same case the caller gave it.
    auto result = run(settings(0), "Host.Example");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "all DNS servers failed for 'Host.Example'. last error: no DNS servers configured");
    EXPECT_TRUE(asked().empty());
}

TEST_F(QueryWaves, SilentFirstWaveDelaysTheNextByTheStagger) {
    // Wave one (servers 1-4) stays silent, so wave two starts at 500 ms. Server 5 answers 10 ms
    // later, giving 510 ms in all.
    for (int i = 1; i <= 4; ++i) upstream_->script(server(i), hangs());
    upstream_->script(server(5), answers({"203.0.113.5"}, 10ms));
    upstream_->script(server(6), hangs());
    auto result = run(settings(6));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->records, std::vector<std::string>{"203.0.113.5"});
    EXPECT_EQ(asked(), (Asked{{server(1), 0ms},
                              {server(2), 0ms},
                              {server(3), 0ms},
                              {server(4), 0ms},
                              {server(5), 500ms},
                              {server(6), 500ms}}));
    EXPECT_EQ(runtime_.time()->now() - start_, 510ms);
    // Lets the cancelled hanging queries unwind before the counter is checked.
    runtime_.run_until_idle();
    EXPECT_EQ(upstream_->active(), 0) << "the losers are cancelled";
}

TEST_F(QueryWaves, AWaveThatFailsAtOnceIsFollowedAtOnce) {
    // Wave one fails at time 0, so servers 5 and 6 are asked at 0 ms, and server 6 answers at 20
    // ms while server 5 still hangs.
    for (int i = 1; i <= 4; ++i) upstream_->script(server(i), fails("refused"));
    upstream_->script(server(5), hangs());
    upstream_->script(server(6), answers({"203.0.113.6"}, 20ms));
    auto result = run(settings(6));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->records, std::vector<std::string>{"203.0.113.6"});
    EXPECT_EQ(asked().back(), (std::pair<std::string, time::Duration>{server(6), 0ms}));
    EXPECT_EQ(runtime_.time()->now() - start_, 20ms);
}

TEST_F(QueryWaves, ZeroParallelWorkersActsAsOne) {
    upstream_->script(server(1), hangs());
    upstream_->script(server(2), answers({"203.0.113.2"}));
    // parallel_workers 0 leaves one server per wave, so server 2 is asked only after the 500 ms
    // stagger.
    auto result = run(settings(2, 0));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(asked(), (Asked{{server(1), 0ms}, {server(2), 500ms}}));
}

TEST_F(QueryWaves, AnEarlierWaveStillWinsAfterALaterOneStarted) {
    // With one worker, server 2 starts at 500 ms and hangs. Server 1's answer at 700 ms is still
    // taken.
    upstream_->script(server(1), answers({"203.0.113.1"}, 700ms));
    upstream_->script(server(2), hangs());
    auto result = run(settings(2, 1));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->records, std::vector<std::string>{"203.0.113.1"});
    EXPECT_EQ(asked().size(), 2U);
}

TEST_F(QueryWaves, EmptyAnswerEndsTheRace) {
    // An answer with no records and a TTL of 30 wins at 5 ms, and server 2's pending query is
    // cancelled.
    upstream_->script(server(1), Script{5ms, DnsAnswer{{}, 30}});
    upstream_->script(server(2), answers({"203.0.113.2"}, 100ms));
    auto result = run(settings(2));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (DnsAnswer{{}, 30}));
    runtime_.run_until_idle();
    EXPECT_EQ(upstream_->active(), 0);
}

// Expected number of tries for a given retry setting: both 0 and 1 give a single attempt.
struct RetryCase {
    std::uint32_t retry;
    std::size_t attempts;
};

class WaveRetry : public QueryWaves, public testing::WithParamInterface<RetryCase> {};

TEST_P(WaveRetry, AttemptsBackToBackAndNamesTheServer) {
    upstream_->script(server(1), fails("timed out", 100ms));
    auto result = run(settings(1, 4, GetParam().retry));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "all DNS servers failed for 'host.example'. last error: [192.0.2.1:53] timed out");
    Asked expected;
    for (std::size_t i = 0; i < GetParam().attempts; ++i) {
        // Each attempt fails after 100 ms and the next starts at once, so retry 3 asks at 0, 100
        // and 200 ms.
        expected.emplace_back(server(1), 100ms * static_cast<int>(i));
    }
    EXPECT_EQ(asked(), expected);
}

INSTANTIATE_TEST_SUITE_P(Retries, WaveRetry,
                         testing::Values(RetryCase{0, 1}, RetryCase{1, 1}, RetryCase{3, 3}),
                         [](const testing::TestParamInfo<RetryCase>& c) {
                             return "retry" + std::to_string(c.param.retry);
                         });

// The last error is the last failure to arrive: a server that fails at once is
// named only while no later failure follows it.
TEST_F(QueryWaves, LastErrorIsTheLatestFailure) {
    // Server 1 fails at once and server 2 fails at 5 s, so the message names server 2.
    upstream_->script(server(1), fails("refused"));
    upstream_->script(server(2), fails("timed out", 5s));
    auto result = run(settings(2));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "all DNS servers failed for 'host.example'. last error: [192.0.2.2:53] timed out");
}

TEST_F(QueryWaves, CancellingTheCallerCancelsEveryWorker) {
    upstream_->script(server(1), hangs());
    upstream_->script(server(2), hangs());
    // spawn, unlike block_on, lets the test move time forward and abort the lookup midway.
    auto lookup = runtime_.spawn(
        run_waves(WaveContext{upstream_, runtime_.time()}, settings(2, 1), "h", RecordType::A));
    // By 600 ms both waves have started (the second at 500 ms) and both queries hang.
    runtime_.advance(600ms);
    EXPECT_EQ(upstream_->active(), 2);
    lookup.abort();
    runtime_.run_until_idle();
    EXPECT_EQ(upstream_->active(), 0);
}

TEST_F(QueryWaves, HugeStaggerStartsTheNextWaveOnlyAfterFailures) {
    auto config = settings(2, 1);
    // With this stagger the second wave starts only when server 1 fails at 2 s.
    config.happy_eyeballs = std::chrono::nanoseconds::max();
    upstream_->script(server(1), fails("refused", 2s));
    upstream_->script(server(2), answers({"203.0.113.2"}));
    auto result = run(config);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(asked(), (Asked{{server(1), 0ms}, {server(2), 2s}}));
}

// Many lookups at once on the threaded runtime with real time: answers,
// failures and the cancellation of losers race across threads.
TEST(QueryWavesThreaded, ConcurrentLookupsAllFinish) {
    auto runtime = std::move(*async::Runtime::start({4, 1}));
    auto upstream = std::make_shared<ScriptedUpstream>(time::real_time());
    auto servers = std::make_shared<std::vector<DnsServer>>();
    for (int i = 1; i <= 6; ++i) {
        servers->push_back(*parse_server_spec(fmt::format("192.0.2.{}", i)));
        const std::string key = fmt::format("192.0.2.{}:53", i);
        // Servers 3 and 6 answer, 1 and 4 fail, and 2 and 5 hang. With two workers per wave, every
        // lookup reaches an answering server.
        upstream->script(key, i % 3 == 0   ? answers({"203.0.113.1"}, std::chrono::milliseconds(i))
                              : i % 3 == 1 ? fails("refused", std::chrono::milliseconds(i))
                                           : hangs());
    }
    ResolverSettings settings;
    settings.servers = servers;
    settings.parallel_workers = 2;
    settings.happy_eyeballs = 2ms;
    std::vector<async::TaskHandle<Result<DnsAnswer>>> lookups;
    for (int i = 0; i < 64; ++i) {
        lookups.push_back(runtime->spawn(run_waves(WaveContext{upstream, time::real_time()},
                                                   settings, "host.example", RecordType::A)));
    }
    for (auto& lookup : lookups) {
        // The outer result says the task delivered a value; the inner one is the lookup's own
        // outcome.
        auto answer = lookup.join_blocking();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(*answer) << answer->error();
    }
    runtime->shutdown();
    // After shutdown, every scripted query, including cancelled losers, has ended.
    EXPECT_EQ(upstream->active(), 0);
}

}  // namespace
}  // namespace zolve::dns
