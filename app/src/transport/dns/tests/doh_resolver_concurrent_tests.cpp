// The resolver on the multi-threaded runtime (run under TSan in CI).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/testing/scripted_resolver.hpp"

namespace zolve::dns {
namespace {

using namespace std::chrono_literals;
using zolve::testing::records;
using zolve::testing::ScriptedUpstream;
using Records = std::vector<std::string>;

// Each test gets its own four-worker runtime plus a scripted upstream and resolver; tests close
// the upstream's gate before spawning lookups and open it once the first query is counted, so the
// lookups pile up on one query.
class ConcurrentResolver : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = async::Runtime::start({.worker_threads = 4});
        // A failed start ends SetUp early with runtime_ still null, which is why TearDown checks
        // it.
        ASSERT_TRUE(started) << started.error();
        runtime_ = std::move(*started);
    }
    void TearDown() override {
        if (runtime_) {
            runtime_->shutdown();
        }
    }
    // Gives the workers time to reach the gate; the assertions hold either
    // way, this only makes the lookups overlap.
    void wait_for_first_query(std::string_view name, RecordType type) const {
        // At most 5000 polls of 1ms, about five seconds, stopping as soon as the upstream has
        // counted one query for this name and type.
        for (int i = 0; i < 5000 && upstream_->queries(name, type) == 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::unique_ptr<async::Runtime> runtime_;
    // Uses the real clock: nothing in these tests advances time by hand.
    std::shared_ptr<ScriptedUpstream> upstream_ =
        std::make_shared<ScriptedUpstream>(time::real_time());
    // Declared after upstream_ because the resolver is built from it and members initialise in
    // declaration order.
    DohResolver resolver_ = zolve::testing::scripted_resolver(upstream_);
};

TEST_F(ConcurrentResolver, ManySimultaneousResolvesOfOneHostShareOneQueryPerType) {
    upstream_->script("host.example", RecordType::A, {records({"192.0.2.10"})});
    upstream_->script("host.example", RecordType::AAAA, {records({"2001:db8::10"})});
    upstream_->close_gate();
    std::vector<async::TaskHandle<std::expected<std::vector<IpAddress>, ResolveError>>> handles;
    // Odd i uses "HOST.example", so 50 calls per spelling, all of which must share the same A
    // query and the same AAAA query.
    for (int i = 0; i < 100; ++i) {
        handles.push_back(
            runtime_->spawn(resolver_.resolve(i % 2 ? "HOST.example" : "host.example")));
    }
    wait_for_first_query("host.example", RecordType::AAAA);
    upstream_->open_gate();

    for (auto& handle : handles) {
        // The outer result is empty when the task did not finish, as after an abort or shutdown;
        // the inner one is the resolve result, which must hold both addresses.
        auto joined = handle.join_blocking();
        ASSERT_TRUE(joined);
        ASSERT_TRUE(*joined) << joined->error().message;
        EXPECT_EQ(joined->value().size(), 2u);
    }
    EXPECT_EQ(upstream_->queries("host.example", RecordType::A), 1);
    EXPECT_EQ(upstream_->queries("host.example", RecordType::AAAA), 1);
}

TEST_F(ConcurrentResolver, WaitersThatAreCancelledLeaveTheOthersTheirAnswer) {
    upstream_->script("host.example", RecordType::A, {records({"192.0.2.10"})});
    upstream_->close_gate();
    std::vector<async::TaskHandle<Result<Records>>> handles;
    for (int i = 0; i < 40; ++i) {
        handles.push_back(runtime_->spawn(resolver_.lookup("host.example", RecordType::A)));
    }
    wait_for_first_query("host.example", RecordType::A);
    // Aborts the even handles, 20 of the 40, while the single query is held at the gate; the 20
    // odd ones must still get the record, with no second query and none abandoned.
    for (std::size_t i = 0; i < handles.size(); i += 2) {
        handles[i].abort();
    }
    upstream_->open_gate();

    for (std::size_t i = 1; i < handles.size(); i += 2) {
        auto joined = handles[i].join_blocking();
        ASSERT_TRUE(joined);
        EXPECT_EQ(*joined, Result<Records>(Records{"192.0.2.10"}));
    }
    EXPECT_EQ(upstream_->queries("host.example", RecordType::A), 1);
    EXPECT_EQ(upstream_->abandoned(), 0);
}

TEST_F(ConcurrentResolver, ShuttingDownWithALookupInFlightEndsItCleanly) {
    upstream_->script("host.example", RecordType::A, {records({"192.0.2.10"})});
    upstream_->close_gate();
    auto waiter = runtime_->spawn(resolver_.lookup("host.example", RecordType::A));
    wait_for_first_query("host.example", RecordType::A);
    // Shutdown while the query is held: the waiter's join has no value and the upstream counts the
    // query as abandoned.
    runtime_->shutdown();
    EXPECT_FALSE(waiter.join_blocking());
    EXPECT_EQ(upstream_->abandoned(), 1);
}

TEST_F(ConcurrentResolver, SettingsCanBeReplacedWhileLookupsRun) {
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) {
        names.push_back("host" + std::to_string(i) + ".example");
        // A TTL of 0 keeps every lookup going upstream instead of settling in the cache while the
        // settings change.
        upstream_->script(names.back(), RecordType::A, {records({"192.0.2.10"}, 0)});
    }
    std::vector<async::TaskHandle<Result<Records>>> handles;
    for (int round = 0; round < 4; ++round) {
        for (const auto& name : names) {
            handles.push_back(runtime_->spawn(resolver_.lookup(name, RecordType::A)));
        }
    }
    // 200 replacements race the 200 running lookups; cache_mode cycles 0 to 3 and capacity
    // alternates between 512 and 1, yet every lookup must still get its answer.
    for (std::size_t i = 0; i < 200; ++i) {
        auto settings = zolve::testing::scripted_server_settings();
        settings.cache_mode = static_cast<std::uint8_t>(i % 4);
        resolver_.replace_settings(settings, i % 2 ? 1 : 512);
        EXPECT_LE(resolver_.settings().cache_mode, 3);
    }
    for (auto& handle : handles) {
        auto joined = handle.join_blocking();
        ASSERT_TRUE(joined);
        EXPECT_EQ(*joined, Result<Records>(Records{"192.0.2.10"}));
    }
}

}  // namespace
}  // namespace zolve::dns
