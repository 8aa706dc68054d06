/*
 * Tests cancellation tokens, until_cancelled and first_of under TestRuntime. Tokens form a tree:
 * cancelling one cancels its descendants, and copies share one state. until_cancelled wraps an
 * awaitable and gives an empty optional when the token wins. first_of races two awaitables and
 * returns a variant whose index names the winner. The racing tests also check that the losing side
 * consumed nothing, by counting what is still queued or still unseen afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/base/async/watch.hpp"

namespace zolve::async {
namespace {

TEST(CancellationToken, ParentCancelsChildrenButNotTheReverse) {
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    auto sibling = parent.child();

    // Cancelling one child reaches neither its parent nor its sibling.
    sibling.cancel();
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_FALSE(parent.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());

    parent.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_TRUE(parent.child().is_cancelled());  // a child of a cancelled token
}

Awaitable<void> wait_cancelled(CancellationToken token, bool* woke) {
    co_await token.cancelled();
    *woke = true;
}

TEST(CancellationToken, CancelledWakesWaitersOfDescendants) {
    TestRuntime runtime;
    CancellationToken parent;
    auto copy = parent;  // copies share the token
    bool child_woke = false;
    bool parent_woke = false;
    // A grandchild made from parent, which a cancel through copy must reach.
    auto a = runtime.spawn(wait_cancelled(parent.child().child(), &child_woke));
    auto b = runtime.spawn(wait_cancelled(parent, &parent_woke));
    runtime.run_until_idle();
    EXPECT_FALSE(child_woke);
    copy.cancel();
    runtime.run_until_idle();
    EXPECT_TRUE(child_woke);
    EXPECT_TRUE(parent_woke);
}

TEST(UntilCancelled, TokenWinsWhenBothAreReady) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    sender.send(1);
    CancellationToken token;
    token.cancel();
    // The item is already queued and the token already cancelled, and the token is chosen.
    auto result = runtime.block_on(until_cancelled(token, receiver.recv()));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(receiver.try_recv(), 1);  // the losing receive took nothing
}

TEST(UntilCancelled, GivesTheValueWhileNotCancelled) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    sender.send(5);
    CancellationToken token;
    auto result = runtime.block_on(until_cancelled(token, receiver.recv()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 5);
}

Awaitable<std::optional<std::optional<int>>> recv_until_cancelled(CancellationToken token,
                                                                  QueueReceiver<int>* receiver) {
    // The outer optional is empty on cancellation; the inner one is empty when the queue closes.
    co_return co_await until_cancelled(token, receiver->recv());
}

TEST(UntilCancelled, CancellingDuringTheWaitEndsIt) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    CancellationToken token;
    auto handle = runtime.spawn(recv_until_cancelled(token.child(), &receiver));
    runtime.run_until_idle();
    EXPECT_FALSE(handle.is_finished());
    token.cancel();
    auto result = runtime.block_on(handle.join());
    ASSERT_TRUE(result);
    // The join succeeded, and the empty value shows that cancellation ended the wait.
    EXPECT_FALSE(result->has_value());
    sender.send(9);
    // The cancelled receive left nothing behind, so the later item stays for try_recv.
    EXPECT_EQ(receiver.try_recv(), 9);
}

// Two queues that always hold items: the winner of each round is random, and
// the loser never takes an item.
Awaitable<std::pair<int, int>> race_rounds(QueueReceiver<int>* left, QueueReceiver<int>* right,
                                           int rounds, RaceOrder order) {
    std::pair<int, int> wins;
    for (int i = 0; i < rounds; ++i) {
        std::variant<std::optional<int>, std::optional<int>> result;
        // random may pick either ready side; biased tries left first, as the cases below expect.
        if (order == RaceOrder::random) {
            result = co_await first_of(left->recv(), right->recv());
        } else {
            result = co_await first_of_biased(left->recv(), right->recv());
        }
        if (result.index() == 0) {
            ++wins.first;
        } else {
            ++wins.second;
        }
    }
    co_return wins;
}

TEST(FirstOf, ChoosesBothSidesOverManyRoundsAndLosesNothing) {
    constexpr int kRounds = 200;
    struct Case {
        RaceOrder order;
        bool expect_both;
    };
    // With left always ready, biased order must give left every round.
    for (const auto& c : {Case{RaceOrder::random, true}, Case{RaceOrder::biased, false}}) {
        TestRuntime runtime;
        auto [left_sender, left] = unbounded_queue<int>();
        auto [right_sender, right] = unbounded_queue<int>();
        // Both queues hold kRounds items, so both sides are ready in every round.
        for (int i = 0; i < kRounds; ++i) {
            left_sender.send(i);
            right_sender.send(i);
        }
        auto [left_wins, right_wins] =
            runtime.block_on(race_rounds(&left, &right, kRounds, c.order));
        EXPECT_EQ(left_wins + right_wins, kRounds);
        if (c.expect_both) {
            EXPECT_GT(left_wins, 0);
            EXPECT_GT(right_wins, 0);
        } else {
            EXPECT_EQ(left_wins, kRounds);
        }
        // Every item not won is still queued: nothing was taken by a loser.
        int left_rest = 0;
        int right_rest = 0;
        while (left.try_recv()) {
            ++left_rest;
        }
        while (right.try_recv()) {
            ++right_rest;
        }
        // Each win took exactly one item from its side and no loss took any.
        EXPECT_EQ(left_rest, kRounds - left_wins);
        EXPECT_EQ(right_rest, kRounds - right_wins);
    }
}

TEST(FirstOf, WaitsForTheSideThatBecomesReady) {
    TestRuntime runtime;
    auto [queue_sender, queue] = unbounded_queue<std::string>();
    auto [watch_sender, watch_receiver] = watch<int>(0);
    // The watch starts at 0 with nothing unseen, so only the queue can complete.
    auto handle = runtime.spawn(first_of(queue.recv(), watch_receiver.changed()));
    runtime.run_until_idle();
    EXPECT_FALSE(handle.is_finished());
    queue_sender.send("first");
    auto result = runtime.block_on(handle.join());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->index(), 0u);
    EXPECT_EQ(std::get<0>(*result), "first");
    // The losing watch wait marked nothing: the next change is still seen.
    watch_sender.send(1);
    EXPECT_TRUE(runtime.block_on(watch_receiver.changed()));
}

Awaitable<void> race_two_waits(QueueReceiver<int>* left, QueueReceiver<int>* right) {
    co_await first_of(left->recv(), right->recv());
}

TEST(FirstOf, AbortingTheRacingTaskCancelsBothSides) {
    TestRuntime runtime;
    auto [left_sender, left] = unbounded_queue<int>();
    auto [right_sender, right] = unbounded_queue<int>();
    auto handle = runtime.spawn(race_two_waits(&left, &right));
    runtime.run_until_idle();
    // Aborting while both receives are pending must cancel both.
    handle.abort();
    auto result = runtime.block_on(handle.join());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_aborted());
    left_sender.send(1);
    right_sender.send(2);
    // Items sent after the abort stay queued, because neither cancelled receive took them.
    EXPECT_EQ(left.try_recv(), 1);
    EXPECT_EQ(right.try_recv(), 2);
}

}  // namespace
}  // namespace zolve::async
