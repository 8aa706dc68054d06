// The scripting of the fakes that the controller's tests lean on: answers
// in order then the default, delays on virtual time, exits queued on stop,
// once-only receivers, and watch runs that end without a verdict when aborted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/fakes/fake_platform.hpp"

namespace zolve::service::fakes {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The platform is built on the test runtime's virtual time, so scripted delays move that clock
// instead of sleeping.
struct FakesTest : ::testing::Test {
    async::TestRuntime rt;
    FakePlatform platform{rt.time()};
};

TEST_F(FakesTest, ScriptedAnswersComeInOrderAfterTheirDelayThenTheDefault) {
    // Two failures are queued, and only the first is delayed. The third call finds the queue empty
    // and gets the default route, whose source is 192.168.1.10.
    platform.network->best_routes.push(fail("no route"), 3s);
    platform.network->best_routes.push(fail("still none"));
    const auto start = rt.time()->now();
    auto results = rt.block_on([&]() -> async::Awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        const platform::Ipv4Address target{{1, 2, 3, 4}};
        for (int i = 0; i < 3; ++i) {
            auto route = co_await platform.network->best_route(target);
            // On failure the error text is recorded in place of the source address.
            out.push_back(route ? route->source.to_string() : route.error());
        }
        co_return out;
    }());
    EXPECT_THAT(results, ElementsAre("no route", "still none", "192.168.1.10"));
    // The elapsed time is 3s + 0 + 0, because the second answer and the default both have a zero
    // delay.
    EXPECT_EQ(rt.time()->now() - start, 3s);
    // Each of the three calls is logged with its destination, whether it succeeded or failed.
    EXPECT_EQ(platform.log->count("best_route 1.2.3.4"), 3u);
}

TEST_F(FakesTest, StoppedAndExitedChildrenQueueTheirExitOnceAndTheQueueIsTakenOnce) {
    // The exit queue is taken before any child exists. A second take returns a receiver that is
    // already closed.
    auto exits = platform.children->take_exits();
    EXPECT_TRUE(platform.children->take_exits().is_closed());
    rt.block_on([&]() -> async::Awaitable<void> {
        auto engine = co_await platform.children->start_engine("{}");
        auto tunnel = co_await platform.children->start_tunnel("tunnel:\n");
        // The engine and the tunnel draw from one counter starting at 1, so the tunnel gets 2.
        EXPECT_EQ(*engine, 1u);
        EXPECT_EQ(*tunnel, 2u);
        co_await platform.children->stop_child(*engine);
        co_await platform.children->stop_child(*engine);  // already gone: nothing queued
        co_await platform.children->stop_child(77);       // never handed out
        // A child that exits on its own queues its exit code, while the stopped engine above
        // queued an empty code.
        platform.children->exit_child(*tunnel, 3);
    }());
    EXPECT_EQ(exits.try_recv(), (platform::ChildExit{1, std::nullopt}));
    EXPECT_EQ(exits.try_recv(), (platform::ChildExit{2, 3}));
    EXPECT_FALSE(exits.try_recv().has_value());
    // An id that was never handed out has no output.
    EXPECT_TRUE(platform.children->recent_output(99).empty());
}

// A scripted start failure consumes no id, so the next successful start still gets 1.
TEST_F(FakesTest, FailedStartHandsOutNoId) {
    platform.children->engine_starts.push(
        fail("failed to start /opt/zolve/zolve-core: No such file or directory (os error 2)"));
    rt.block_on([&]() -> async::Awaitable<void> {
        auto failed = co_await platform.children->start_engine("{}");
        EXPECT_EQ(failed.error(),
                  "failed to start /opt/zolve/zolve-core: No such file or directory (os error 2)");
        auto next = co_await platform.children->start_engine("{}");
        EXPECT_EQ(*next, 1u);
    }());
}

TEST_F(FakesTest, WatcherQueueClosesWhenTheWatcherIsDropped) {
    auto watcher = platform.watchers->create();
    ASSERT_TRUE(watcher.has_value());
    auto changes = (*watcher)->take_changes();
    EXPECT_TRUE((*watcher)->take_changes().is_closed());
    // The notice is buffered before the watcher goes away.
    platform.watchers->notify_all(platform::change_notice::RouteChanged{});
    // Resetting the only owner drops the watcher. The factory holds it weakly, so the live count
    // falls to 0.
    watcher->reset();
    EXPECT_EQ(platform.watchers->live_watchers(), 0u);
    rt.block_on([&]() -> async::Awaitable<void> {
        // The buffered notice is still delivered, and after it the closed queue yields nothing.
        EXPECT_TRUE((co_await changes.recv()).has_value());
        EXPECT_FALSE((co_await changes.recv()).has_value());
    }());

    // A queued failure makes `create` return the error instead of a watcher.
    platform.watchers->creations.push(fail("NotifyIpInterfaceChange failed"));
    EXPECT_EQ(platform.watchers->create().error(), "NotifyIpInterfaceChange failed");
}

TEST_F(FakesTest, WatchRunSendsTheVerdictItIsGivenAndNothingWhenAborted) {
    auto loop = platform.watch_loop->loop();
    // Each run gets a fresh verdict channel. Only the tunnel index and the sender are filled in
    // the inputs.
    auto start_run = [&](platform::InterfaceIndex tunnel) {
        auto [sender, receiver] = async::oneshot<platform::DropReason>();
        platform::WatchLoopInputs inputs{nullptr, nullptr, {}, tunnel, {}, std::move(sender), {}};
        return std::pair(rt.spawn(loop(std::move(inputs))), std::move(receiver));
    };
    auto [first, first_verdict] = start_run(9);
    // Running until idle lets the spawned run reach its wait for a verdict.
    rt.run_until_idle();
    EXPECT_EQ(platform.watch_loop->waiting(), 1u);
    first.abort();
    rt.run_until_idle();
    EXPECT_EQ(platform.watch_loop->waiting(), 0u);
    // After the abort no run is waiting, so `drop` refuses and the first receiver sees its sender
    // gone without a value.
    EXPECT_FALSE(platform.watch_loop->drop(platform::DropReason::AdapterDown));
    EXPECT_FALSE(rt.block_on(first_verdict.receive()).has_value());

    auto [second, second_verdict] = start_run(10);
    rt.run_until_idle();
    // The second run's inputs are recorded, and `drop` hands this waiting run its verdict.
    EXPECT_EQ(platform.watch_loop->last_tunnel_interface(), 10u);
    EXPECT_TRUE(platform.watch_loop->drop(platform::DropReason::TrafficStopped));
    EXPECT_EQ(rt.block_on(second_verdict.receive()), platform::DropReason::TrafficStopped);
}

}  // namespace
}  // namespace zolve::service::fakes
