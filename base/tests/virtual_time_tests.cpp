/*
 * Tests virtual time, timeout, Interval and the real clock on the test runtime. The test runtime's
 * clock jumps ahead to the next sleeper when nothing else can run, so long schedules finish at
 * once in their real order. Sleepers wake by deadline and then in start order. timeout races work
 * against a sleep and removes the losing sleep from the queue. Virtual time also carries a wall
 * clock that can be set apart from monotonic time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/base/time/interval.hpp"
#include "zolve/base/time/timeout.hpp"

namespace zolve::time {
namespace {

using namespace std::chrono_literals;
using async::Awaitable;

// duration_cast truncates, so 1.9 s since start reads as 1.
long seconds_since(const TimeSource& time, Instant start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(time.now() - start).count());
}

// A retry schedule shaped like a reconnect policy: pauses of 1, 2 and 4 s, then a
// 120 s wait for a signal that never comes, then a 60 s wait for one that does.
Awaitable<std::vector<std::string>> run_schedule(TimeSource& time,
                                                 async::OneShotReceiver<int> never,
                                                 async::OneShotReceiver<int> later) {
    std::vector<std::string> log;
    const Instant start = time.now();
    // Cumulative pauses give retry times of 1, 3 and 7 s.
    for (auto pause : {1s, 2s, 4s}) {
        co_await time.sleep_for(pause);
        log.push_back("retry at " + std::to_string(seconds_since(time, start)));
    }
    // never's sender stays alive but never sends, so the timeout fires at 7 + 120 = 127.
    auto offline = co_await timeout(time, 120s, never.receive());
    log.push_back(std::string(offline ? "signal" : "gave up") + " at " +
                  std::to_string(seconds_since(time, start)));
    // The helper sends at 157, well inside this 60 s limit (which would end at 187), so the signal
    // wins.
    auto fresh = co_await timeout(time, 60s, later.receive());
    log.push_back(std::string(fresh ? "fresh" : "no fresh") + " at " +
                  std::to_string(seconds_since(time, start)));
    co_return log;
}

Awaitable<void> send_after(TimeSource& time, Duration delay, async::OneShotSender<int> sender) {
    co_await time.sleep_for(delay);
    sender.send(1);
}

TEST(VirtualTime, RunsALongScheduleAtOnceAndInOrder) {
    async::TestRuntime runtime;
    auto& time = *runtime.time();
    auto [never_sender, never] = async::oneshot<int>();
    auto [later_sender, later] = async::oneshot<int>();
    // The handle is kept until the test ends, since dropping it would abort the helper; its sleep
    // starts at virtual 0, so it sends at 127 + 30 = 157.
    auto helper = runtime.spawn(send_after(time, 127s + 30s, std::move(later_sender)));
    const auto log = runtime.block_on(run_schedule(time, std::move(never), std::move(later)));
    EXPECT_EQ(log, (std::vector<std::string>{"retry at 1", "retry at 3", "retry at 7",
                                             "gave up at 127", "fresh at 157"}));
    EXPECT_EQ(time.sleeper_count(), 0u);  // the losing sleep left the queue
}

Awaitable<void> sleep_and_log(TimeSource& time, Duration span, std::string name,
                              std::vector<std::string>* log) {
    co_await time.sleep_for(span);
    log->push_back(name);
}

TEST(VirtualTime, SleepersWakeByDeadlineThenByStartOrder) {
    async::TestRuntime runtime;
    auto& time = *runtime.time();
    std::vector<std::string> log;
    auto a = runtime.spawn(sleep_and_log(time, 3s, "a", &log));
    auto b = runtime.spawn(sleep_and_log(time, 1s, "b", &log));
    auto c = runtime.spawn(sleep_and_log(time, 3s, "c", &log));
    auto d = runtime.spawn(sleep_and_log(time, 2s, "d", &log));
    // Lets all four tasks register their sleeps at time 0 before any time passes.
    runtime.run_until_idle();
    runtime.advance(1500ms);
    // At 1.5 s only the 1 s sleeper has woken.
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    runtime.advance(10s);
    // d wakes at 2 s, then a and c both at 3 s in the order they were spawned.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST(VirtualTime, WallClockMovesWithTimeAndCanBeSet) {
    // The argument is the starting wall-clock reading in milliseconds.
    VirtualTime time(1'000'000);
    EXPECT_EQ(time.wall_ms(), 1'000'000u);
    time.advance(2500ms);
    EXPECT_EQ(time.wall_ms(), 1'002'500u);
    time.set_wall_ms(5'000);  // a clock jump leaves monotonic time alone
    const auto before = time.now();
    time.advance(1s);
    // Advancing moves the wall clock from its new setting: 5000 + 1000.
    EXPECT_EQ(time.wall_ms(), 6'000u);
    EXPECT_EQ(time.now() - before, Duration(1s));
}

Awaitable<int> value_after(TimeSource& time, Duration delay, int value) {
    co_await time.sleep_for(delay);
    co_return value;
}

TEST(Timeout, GivesTheValueOrNothing) {
    async::TestRuntime runtime;
    auto& time = *runtime.time();
    // The work needs 4 s against a 5 s limit, so its value comes back; at 6 s the limit wins and
    // gives nullopt.
    EXPECT_EQ(runtime.block_on(timeout(time, 5s, value_after(time, 4s, 7))), 7);
    EXPECT_EQ(runtime.block_on(timeout(time, 5s, value_after(time, 6s, 7))), std::nullopt);
    // Equal deadlines: the work wins.
    EXPECT_EQ(runtime.block_on(timeout(time, 5s, value_after(time, 5s, 8))), 8);
    // Each race removed its losing sleep, so no sleeper is left behind.
    EXPECT_EQ(time.sleeper_count(), 0u);
}

Awaitable<std::vector<long>> tick_with_a_late_one(TimeSource& time) {
    const Instant start = time.now();
    Interval interval(time, 15s);
    std::vector<long> taken;  // seconds since start at which each tick was taken
    // The first tick comes one period in, at 15 s, not at once.
    co_await interval.tick();
    taken.push_back(seconds_since(time, start));
    co_await time.sleep_for(20s);  // misses the tick due at 30 s
    for (int i = 0; i < 2; ++i) {
        // The tick due at 30 s is taken late at 35, and the next one comes a full period later at
        // 50, not at 45.
        co_await interval.tick();
        taken.push_back(seconds_since(time, start));
    }
    co_return taken;
}

TEST(Interval, TakesALateTickOnceAndDelaysTheNext) {
    async::TestRuntime runtime;
    EXPECT_EQ(runtime.block_on(tick_with_a_late_one(*runtime.time())),
              (std::vector<long>{15, 35, 50}));
}

Awaitable<std::optional<int>> slow_call_within(TimeSource& time, Duration limit) {
    auto call = [] {
        // A real sleep on a pool thread, which virtual time cannot skip.
        std::this_thread::sleep_for(20ms);
        return 1;
    };
    co_return co_await timeout(time, limit, async::spawn_blocking(std::move(call)));
}

TEST(TestRuntime, DoesNotMoveTimeWhileABlockingCallRuns) {
    // With nothing else to run, virtual time would jump 1 s at once; it waits
    // for the call instead, so the call wins every time: under block_on and
    // under advance alike.
    {
        async::TestRuntime runtime;
        EXPECT_EQ(runtime.block_on(slow_call_within(*runtime.time(), 1s)), 1);
    }
    {
        async::TestRuntime runtime;
        auto call = runtime.spawn(slow_call_within(*runtime.time(), 1s));
        // The call finishes inside the advance, and the clock still ends the full 2 s past start.
        runtime.advance(2s);
        ASSERT_TRUE(call.is_finished());
        auto result = call.join_blocking();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, 1);
        EXPECT_EQ(runtime.time()->now() - runtime.time()->start(), Duration(2s));
    }
}

TEST(RealTime, SleepsAndTellsTheWallClock) {
    // block_on drives this runtime while the real-clock sleep runs.
    async::TestRuntime runtime;  // real timers run on it too
    auto real = real_time();
    const auto start = real->now();
    runtime.block_on(real->sleep_for(1ms));
    EXPECT_GE(real->now() - start, Duration(1ms));
    EXPECT_GT(real->wall_ms(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace zolve::time
