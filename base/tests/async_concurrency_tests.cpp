// Hand-offs between tasks on the multi-threaded runtime, sized to run quickly
// under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/broadcast.hpp"
#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/testing/process_threads.hpp"

namespace zolve::async {
namespace {

// Items each producer sends; totals are checked against this count.
constexpr int kItems = 5000;
constexpr int kProducers = 4;

// Lets the other side catch up now and then.
constexpr auto yield_to_pool = [] {
};

std::unique_ptr<Runtime> start_runtime() {
    // EXPECT_TRUE records a start failure together with its error text.
    auto runtime = Runtime::start({.worker_threads = 4, .blocking_threads = 2});
    EXPECT_TRUE(runtime) << runtime.error();
    return std::move(*runtime);
}

struct Item {
    int producer;
    int sequence;
};

// Tags each item with the producer and a rising sequence. Every 64 sends it hands an empty job to
// the blocking pool, which suspends this task.
Awaitable<void> produce(QueueSender<Item> sender, int producer) {
    for (int i = 0; i < kItems; ++i) {
        sender.send({producer, i});
        if (i % 64 == 0) {
            co_await spawn_blocking(yield_to_pool);
        }
    }
}

// Checks that each producer's items arrive as 0, 1, 2 and so on, and that after close each
// producer sent exactly kItems.
Awaitable<bool> consume_in_order(QueueReceiver<Item> receiver) {
    std::vector<int> next(kProducers, 0);
    bool in_order = true;
    for (;;) {
        auto item = co_await receiver.recv();
        if (!item) {
            break;
        }
        // next[p] is the sequence expected next from producer p, and p runs from 0 to kProducers -
        // 1.
        in_order = in_order && item->sequence == next[static_cast<std::size_t>(item->producer)];
        ++next[static_cast<std::size_t>(item->producer)];
    }
    for (int count : next) {
        in_order = in_order && count == kItems;
    }
    co_return in_order;
}

TEST(Concurrency, QueueHandsOverEveryItemInOrderPerProducer) {
    auto runtime = start_runtime();
    auto [sender, receiver] = unbounded_queue<Item>();
    auto consumer = runtime->spawn(consume_in_order(std::move(receiver)));
    std::vector<TaskHandle<void>> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(runtime->spawn(produce(sender, p)));
    }
    { auto gone = std::move(sender); }
    auto result = consumer.join_blocking();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

Awaitable<void> count_up(WatchSender<int> sender) {
    for (int i = 1; i <= kItems; ++i) {
        sender.send(i);
        if (i % 128 == 0) {
            co_await spawn_blocking(yield_to_pool);
        }
    }
}

// Passes only if every value it wakes to is above the last one and the final value is kItems;
// values in between may be skipped.
Awaitable<bool> follow(WatchReceiver<int> receiver) {
    int last = 0;
    bool rising = true;
    for (;;) {
        const bool changed = co_await receiver.changed();
        if (!changed) {
            break;
        }
        const int value = receiver.borrow_and_mark_seen();
        rising = rising && value > last;
        last = value;
    }
    co_return rising&& last == kItems;
}

TEST(Concurrency, WatchReceiversSeeRisingValuesAndTheLast) {
    auto runtime = start_runtime();
    auto [sender, receiver] = watch<int>(0);
    std::vector<TaskHandle<bool>> followers;
    for (int i = 0; i < 3; ++i) {
        followers.push_back(runtime->spawn(follow(receiver)));
    }
    { auto unused = std::move(receiver); }
    // When count_up returns, its sender is destroyed, so each follower's changed returns false.
    runtime->block_on(count_up(std::move(sender)));
    for (auto& follower : followers) {
        auto result = follower.join_blocking();
        ASSERT_TRUE(result);
        EXPECT_TRUE(*result);
    }
}

// Per-receiver counts; received plus missed must equal kItems.
struct Tally {
    std::uint64_t received = 0;
    std::uint64_t missed = 0;
    bool increasing = true;
};

// Counts items, adds the missed counts from lag errors, and stops on any other error.
Awaitable<Tally> tally(BroadcastReceiver<int> receiver) {
    Tally result;
    int last = -1;
    for (;;) {
        auto item = co_await receiver.recv();
        if (item) {
            ++result.received;
            result.increasing = result.increasing && *item > last;
            last = *item;
        } else if (item.error().is_lagged()) {
            result.missed += item.error().missed;
        } else {
            break;
        }
    }
    co_return result;
}

Awaitable<void> broadcast_all(BroadcastSender<int> sender) {
    for (int i = 0; i < kItems; ++i) {
        sender.send(i);
        if (i % 256 == 0) {
            co_await spawn_blocking(yield_to_pool);
        }
    }
}

TEST(Concurrency, BroadcastAccountsForEveryItemAsReceivedOrMissed) {
    auto runtime = start_runtime();
    // A capacity of 16 is small enough that receivers can fall behind the sender.
    auto [sender, receiver] = broadcast<int>(16);
    std::vector<TaskHandle<Tally>> receivers;
    for (int i = 0; i < 3; ++i) {
        // Subscribed before any send, so each receiver can account for every item from 0.
        receivers.push_back(runtime->spawn(tally(sender.subscribe())));
    }
    receivers.push_back(runtime->spawn(tally(std::move(receiver))));
    runtime->block_on(broadcast_all(std::move(sender)));
    for (auto& handle : receivers) {
        auto result = handle.join_blocking();
        ASSERT_TRUE(result);
        // Every item is either delivered or counted in a lag error.
        EXPECT_EQ(result->received + result->missed, static_cast<std::uint64_t>(kItems));
        EXPECT_TRUE(result->increasing);
    }
}

Awaitable<void> produce_numbers(QueueSender<int> sender) {
    for (int i = 0; i < kItems; ++i) {
        sender.send(i);
        if (i % 64 == 0) {
            co_await spawn_blocking(yield_to_pool);
        }
    }
}

// Races two queues fed from other threads until both close: nothing may be lost.
Awaitable<int> drain_both(QueueReceiver<int> left, QueueReceiver<int> right) {
    int count = 0;
    bool left_open = true;
    bool right_open = true;
    // Races while both are open; once one closes, the loop below drains the other.
    while (left_open && right_open) {
        auto result = co_await first_of(left.recv(), right.recv());
        // Both alternatives are std::optional<int>, so one reference works for either winner.
        auto& item = result.index() == 0 ? std::get<0>(result) : std::get<1>(result);
        if (item) {
            ++count;
        } else if (result.index() == 0) {
            left_open = false;
        } else {
            right_open = false;
        }
    }
    // The side still open; the closed side has nothing left to give.
    auto& rest = left_open ? left : right;
    for (;;) {
        auto item = co_await rest.recv();
        if (!item) {
            break;
        }
        ++count;
    }
    co_return count;
}

TEST(Concurrency, RacingTwoQueuesLosesNothing) {
    auto runtime = start_runtime();
    auto [left_sender, left] = unbounded_queue<int>();
    auto [right_sender, right] = unbounded_queue<int>();
    auto consumer = runtime->spawn(drain_both(std::move(left), std::move(right)));
    auto a = runtime->spawn(produce_numbers(std::move(left_sender)));
    auto b = runtime->spawn(produce_numbers(std::move(right_sender)));
    auto result = consumer.join_blocking();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 2 * kItems);
}

// An empty outer optional means the token was cancelled, and an empty inner one means the queue
// closed; either ends the loop.
Awaitable<int> count_until_cancelled(CancellationToken token,
                                     std::shared_ptr<QueueReceiver<int>> receiver) {
    int count = 0;
    for (;;) {
        auto item = co_await until_cancelled(token, receiver->recv());
        if (!item || !*item) {
            break;
        }
        ++count;
    }
    co_return count;
}

TEST(Concurrency, TasksEndWhenAbortedOrCancelledFromAnotherThread) {
    auto runtime = start_runtime();
    CancellationToken token;
    auto [sender, receiver] = unbounded_queue<int>();
    // All eight tasks compete for items through one shared receiver.
    auto shared_receiver = std::make_shared<QueueReceiver<int>>(std::move(receiver));
    std::vector<TaskHandle<int>> counted;
    for (int i = 0; i < 8; ++i) {
        // Each task gets a child of token, so cancelling token reaches all of them.
        counted.push_back(runtime->spawn(count_until_cancelled(token.child(), shared_receiver)));
    }
    // A plain thread, not a runtime task, does the sending, so wake-ups cross threads.
    std::thread feeder([feed = std::move(sender)]() mutable {
        for (int i = 0; i < kItems; ++i) {
            feed.send(i);
        }
    });
    // Aborts every other task while items may still be arriving.
    for (std::size_t i = 0; i < counted.size(); i += 2) {
        counted[i].abort();
    }
    feeder.join();
    token.cancel();
    for (auto& handle : counted) {
        auto result = handle.join_blocking();
        // Aborted tasks report an aborted error; the others return their count after the cancel.
        EXPECT_TRUE(result || result.error().is_aborted());
    }
}

Awaitable<void> set_promise(std::shared_ptr<std::promise<int>> promise) {
    promise->set_value(7);
    co_return;
}

// The child gets a strand of its own even when spawned with the parent's
// executor: the parent blocks its worker until the child has run.
Awaitable<int> spawn_child_and_block() {
    auto promise = std::make_shared<std::promise<int>>();
    auto result = promise->get_future();
    auto child = spawn(co_await boost::asio::this_coro::executor, set_promise(promise));
    co_return result.get();
}

TEST(Concurrency, ChildTaskRunsBesideItsParent) {
    auto runtime = start_runtime();
    EXPECT_EQ(runtime->block_on(spawn_child_and_block()), 7);
}

TEST(Concurrency, ShutdownDestroysWaitingTasks) {
    auto runtime = start_runtime();
    auto [sender, receiver] = unbounded_queue<Item>();
    // Its sender is never dropped, so this task waits with no end.
    auto waiting = runtime->spawn(consume_in_order(std::move(receiver)));
    EXPECT_EQ(runtime->block_on(spawn_blocking([] { return 3; })), 3);
    runtime->shutdown();
    auto result = waiting.join_blocking();
    ASSERT_FALSE(result);
    // Shutdown ends the waiting task as aborted.
    EXPECT_TRUE(result.error().is_aborted());
    EXPECT_FALSE(sender.send({0, 0}));  // the receiver went with the task
}

TEST(Concurrency, OwnBlockingPoolStartsItsThreadsWithTheFirstCall) {
    auto runtime = start_runtime();
    const int before = testing::process_threads();
    // Creating the pool starts no threads.
    auto pool = std::make_shared<BlockingPool>(2);
    EXPECT_EQ(testing::process_threads(), before);
    EXPECT_EQ(runtime->block_on(spawn_blocking_on(pool, [] { return 5; })), 5);
    EXPECT_EQ(runtime->block_on(spawn_blocking_on(pool, [] { return 6; })), 6);
    // After use, the process has exactly the pool's two extra threads.
    EXPECT_EQ(testing::process_threads(), before + 2);
}

}  // namespace
}  // namespace zolve::async
