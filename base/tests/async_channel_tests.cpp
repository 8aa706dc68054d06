/*
 * Tests the single-threaded channels under TestRuntime: watch (latest value, change wake-ups,
 * close), broadcast (bounded history with lag reports), queues (order, close when all senders go,
 * bounded back-pressure, a receiving end taken once) and oneshot. Each test drives tasks with
 * run_until_idle or block_on. It then checks what a receiver sees after sends and after one end is
 * dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/base/async/broadcast.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/base/async/watch.hpp"

namespace zolve::async {
namespace {

// changed returns false once the sender is gone; each true result records the current value.
Awaitable<void> record_changes(WatchReceiver<int> receiver, std::vector<int>* seen, bool* closed) {
    for (;;) {
        const bool changed = co_await receiver.changed();
        if (!changed) {
            break;
        }
        seen->push_back(receiver.borrow());
    }
    *closed = true;
}

TEST(Watch, WakesOnlyOnChangeAndReportsClose) {
    TestRuntime runtime;
    // The initial 0 does not count as a change, so the task stays waiting after the first idle
    // run.
    auto [sender, receiver] = watch<int>(0);
    std::vector<int> seen;
    bool closed = false;
    auto task = runtime.spawn(record_changes(receiver, &seen, &closed));
    runtime.run_until_idle();

    EXPECT_FALSE(sender.send(0));  // equal to the current value: nobody wakes
    runtime.run_until_idle();
    EXPECT_TRUE(seen.empty());

    EXPECT_TRUE(sender.send(1));
    runtime.run_until_idle();
    // A repeated 1 returns false and records nothing, so seen ends as {1, 2}.
    EXPECT_FALSE(sender.send(1));
    runtime.run_until_idle();
    EXPECT_TRUE(sender.send(2));
    runtime.run_until_idle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(closed);

    { auto gone = std::move(sender); }
    runtime.run_until_idle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(task.is_finished());
    EXPECT_TRUE(receiver.is_closed());
    // The last value stays readable after close.
    EXPECT_EQ(receiver.borrow(), 2);
}

TEST(Watch, ReceiversAreIndependentAndKeepTheLatestValue) {
    TestRuntime runtime;
    auto [sender, first] = watch<std::string>("a");
    auto second = sender.subscribe();
    auto copy = first;
    // first, second from subscribe, and copy each count as a receiver.
    EXPECT_EQ(sender.receiver_count(), 3u);

    sender.send("b");
    sender.send("c");  // only the latest value is kept
    EXPECT_TRUE(first.has_changed());
    EXPECT_EQ(first.borrow_and_mark_seen(), "c");
    // Marking first as seen leaves copy's unseen state alone.
    EXPECT_FALSE(first.has_changed());
    EXPECT_TRUE(copy.has_changed());

    // A change not yet seen is reported even after the sender has gone.
    { auto gone = std::move(sender); }
    EXPECT_TRUE(runtime.block_on(second.changed()));
    EXPECT_EQ(second.borrow(), "c");
    // Both second, after its one change, and first, which had marked "c" seen, now get false at
    // once.
    EXPECT_FALSE(runtime.block_on(second.changed()));
    EXPECT_FALSE(runtime.block_on(first.changed()));
}

TEST(Watch, SendIfModifiedWakesOnlyWhenTold) {
    auto [sender, receiver] = watch<std::vector<int>>({});
    // The closure returns whether it changed the value; returning false wakes no receiver.
    EXPECT_FALSE(sender.send_if_modified([](std::vector<int>&) { return false; }));
    EXPECT_FALSE(receiver.has_changed());
    EXPECT_TRUE(sender.send_if_modified([](std::vector<int>& v) {
        v.push_back(7);
        return true;
    }));
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_EQ(receiver.borrow(), (std::vector<int>{7}));
}

// Sends 1 to last, one virtual second apart, then drops the sender when it returns.
Awaitable<void> count_to(WatchSender<int> sender, int last, time::TimeSource& time) {
    for (int i = 1; i <= last; ++i) {
        sender.send(i);
        co_await time.sleep_for(std::chrono::seconds(1));
    }
}

TEST(Watch, WaitForGivesTheFirstAcceptedValueOrNothingOnClose) {
    TestRuntime runtime;
    auto [sender, receiver] = watch<int>(0);
    auto is_three = [](const int& value) {
        return value == 3;
    };
    auto counting = runtime.spawn(count_to(std::move(sender), 5, *runtime.time()));
    // wait_for returns the first current value the predicate accepts.
    EXPECT_EQ(runtime.block_on(receiver.wait_for(is_three)), 3);
    auto never = [](const int& value) {
        return value < 0;
    };
    // After 5 the sender is dropped; no value is negative, so wait_for gives nullopt on close.
    EXPECT_EQ(runtime.block_on(receiver.wait_for(never)), std::nullopt);
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItemsItLost) {
    TestRuntime runtime;
    // Capacity 2: after five sends only 4 and 5 are kept, so 1, 2 and 3 are lost.
    auto [sender, receiver] = broadcast<int>(2);
    for (int i = 1; i <= 5; ++i) {
        // Each send reports 1, matching the single receiver made with the channel.
        EXPECT_EQ(sender.send(i), 1u);
    }
    auto lagged = runtime.block_on(receiver.recv());
    ASSERT_FALSE(lagged);
    EXPECT_TRUE(lagged.error().is_lagged());
    EXPECT_EQ(lagged.error().missed, 3u);
    // Then it goes on with the oldest item still kept.
    EXPECT_EQ(runtime.block_on(receiver.recv()), 4);
    EXPECT_EQ(runtime.block_on(receiver.recv()), 5);
    EXPECT_FALSE(receiver.try_recv().has_value());  // nothing yet, not closed
}

TEST(Broadcast, ClosesWhenTheLastSenderGoesAfterDraining) {
    TestRuntime runtime;
    auto [sender, receiver] = broadcast<std::string>(8);
    auto late = sender.subscribe();
    auto second_sender = sender;
    sender.send("one");
    { auto gone = std::move(sender); }
    // second_sender still exists, so the channel is still open.
    EXPECT_FALSE(receiver.is_closed());
    second_sender.send("two");
    { auto gone = std::move(second_sender); }

    // late subscribed before any send, so it sees the same items as receiver, then a closed error.
    for (auto* r : {&receiver, &late}) {
        EXPECT_EQ(runtime.block_on(r->recv()), "one");
        EXPECT_EQ(runtime.block_on(r->recv()), "two");
        auto end = runtime.block_on(r->recv());
        ASSERT_FALSE(end);
        EXPECT_TRUE(end.error().is_closed());
    }
}

TEST(Broadcast, SubscriberSeesOnlyLaterItems) {
    TestRuntime runtime;
    auto [sender, receiver] = broadcast<int>(4);
    sender.send(1);
    // late subscribes after 1 was sent, so its first item is 2; receiver still gets 1.
    auto late = sender.subscribe();
    sender.send(2);
    EXPECT_EQ(runtime.block_on(late.recv()), 2);
    EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
}

TEST(Queue, DeliversInOrderAndClosesWhenAllSendersGo) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    auto other = sender;
    sender.send(1);
    other.send(2);
    { auto gone = std::move(sender); }
    EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
    { auto gone = std::move(other); }
    EXPECT_FALSE(receiver.is_closed());  // an item is still waiting
    EXPECT_EQ(runtime.block_on(receiver.recv()), 2);
    // With no senders and nothing queued, recv gives nullopt.
    EXPECT_EQ(runtime.block_on(receiver.recv()), std::nullopt);
    EXPECT_TRUE(receiver.is_closed());
}

TEST(Queue, ReceivingEndCanBeTakenOnce) {
    TestRuntime runtime;
    auto [sender, slot] = unbounded_queue<int>();
    // The second take gets an end that is already closed; the item goes only to the first.
    auto taken = slot.take();
    auto second = slot.take();
    sender.send(5);
    EXPECT_TRUE(second.is_closed());
    EXPECT_EQ(runtime.block_on(second.recv()), std::nullopt);
    EXPECT_EQ(runtime.block_on(taken.recv()), 5);
}

TEST(Queue, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = unbounded_queue<std::string>();
    EXPECT_TRUE(sender.send("kept"));
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send("dropped"));
}

Awaitable<void> wait_and_send(QueueReceiver<int> trigger, QueueSender<int> out) {
    for (;;) {
        auto item = co_await trigger.recv();
        if (!item) {
            break;
        }
        out.send(*item * 10);
    }
}

TEST(Queue, WaitingReceiverWakesOnSend) {
    TestRuntime runtime;
    auto [in_sender, in_receiver] = unbounded_queue<int>();
    auto [out_sender, out_receiver] = unbounded_queue<int>();
    auto task = runtime.spawn(wait_and_send(std::move(in_receiver), std::move(out_sender)));
    runtime.run_until_idle();
    in_sender.send(4);
    EXPECT_EQ(runtime.block_on(out_receiver.recv()), 40);
    { auto gone = std::move(in_sender); }
    EXPECT_EQ(runtime.block_on(out_receiver.recv()), std::nullopt);
    EXPECT_TRUE(task.is_finished());
}

Awaitable<void> send_all(QueueSender<int> sender, int count, int* sent, bool* refused) {
    for (int i = 0; i < count; ++i) {
        // Suspends while the queue is full; returns false once the receiver is gone.
        const bool had_room = co_await sender.send_when_room(i);
        if (!had_room) {
            *refused = true;
            co_return;
        }
        ++*sent;
    }
}

TEST(Queue, ABoundedQueueHoldsItsSenderBackUntilThereIsRoom) {
    TestRuntime runtime;
    auto [sender, receiver] = bounded_queue<int>(2);
    int sent = 0;
    bool refused = false;
    auto task = runtime.spawn(send_all(sender, 5, &sent, &refused));
    runtime.run_until_idle();
    // Capacity 2: items 0 and 1 go in and the send of item 2 waits.
    EXPECT_EQ(sent, 2);
    // Taking one item frees a slot, so the next idle run lets item 2 in.
    EXPECT_EQ(receiver.try_recv(), 0);
    runtime.run_until_idle();
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
    runtime.run_until_idle();
    // The queue now holds 2 and 3, and the send of item 4 waits.
    EXPECT_EQ(sent, 4);
    // A receiver that goes releases the waiting sender, which then fails.
    { auto gone = std::move(receiver); }
    runtime.run_until_idle();
    EXPECT_TRUE(task.is_finished());
    EXPECT_TRUE(refused);
    // The refused item 4 is not counted.
    EXPECT_EQ(sent, 4);
}

TEST(OneShot, DeliversOneValue) {
    TestRuntime runtime;
    auto [sender, receiver] = oneshot<int>();
    EXPECT_FALSE(receiver.is_ready());
    EXPECT_TRUE(sender.send(3));
    EXPECT_FALSE(sender.send(4));  // only once
    EXPECT_EQ(runtime.block_on(receiver.receive()), 3);
    // The value is delivered once; a second receive gives nullopt.
    EXPECT_EQ(runtime.block_on(receiver.receive()), std::nullopt);
}

TEST(OneShot, ReceiverLearnsThatTheSenderWasDropped) {
    TestRuntime runtime;
    auto [sender, receiver] = oneshot<std::string>();
    { auto gone = std::move(sender); }
    // Dropping the sender makes the receiver ready with nothing to deliver.
    EXPECT_TRUE(receiver.is_ready());
    EXPECT_EQ(runtime.block_on(receiver.receive()), std::nullopt);
}

TEST(OneShot, SendFailsWhenTheReceiverIsGone) {
    auto [sender, receiver] = oneshot<int>();
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace zolve::async
