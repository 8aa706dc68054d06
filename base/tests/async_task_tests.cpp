/*
 * Checks the task lifecycle on the test runtime: spawning coroutines, dropping or detaching
 * handles, aborting, joining, exceptions, runtime teardown and spawn_blocking. The helper
 * coroutines park on a queue or oneshot receiver so each task sits at a known await. FrameGuard
 * flags when a task's frame is destroyed, which is how the tests observe an abort. Tests drive the
 * runtime with run_until_idle or block_on and check state only after driving it.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/async/test_runtime.hpp"

namespace zolve::async {
namespace {

// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameGuard {
    // Written from the destructor, so the pointee must outlive the frame; each test declares the
    // flag before the handle that can keep the frame alive.
    bool* destroyed;
    ~FrameGuard() { *destroyed = true; }
};

// The frame owns the receiver by value and waits on a queue nobody sends to, so only an abort or a
// dropped handle ends it.
Awaitable<void> wait_forever(QueueReceiver<int> receiver, bool* destroyed) {
    FrameGuard guard{destroyed};
    auto item = co_await receiver.recv();
    (void)item;
}

// Lets the task reach its wait, aborts it, and tells whether join reports that.
template <typename T>
bool abort_and_join(TestRuntime& runtime, TaskHandle<T>& handle) {
    // Running to idle first makes the task reach its await, so the abort lands on a suspended task
    // rather than one that has not started.
    runtime.run_until_idle();
    handle.abort();
    auto result = runtime.block_on(handle.join());
    // True only if join yields an error and that error says aborted; a value or any other error
    // kind gives false.
    return !result && result.error().is_aborted();
}

TEST(Task, DroppingTheHandleAbortsTheTask) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    bool destroyed = false;
    {
        // The handle lives only in this block, so leaving the block drops it while the task is
        // still waiting.
        auto handle = runtime.spawn(wait_forever(std::move(receiver), &destroyed));
        runtime.run_until_idle();
        // Still alive after the runtime went idle, so the destruction checked below can only come
        // from the dropped handle.
        EXPECT_FALSE(destroyed);
    }
    runtime.run_until_idle();
    EXPECT_TRUE(destroyed);
    // The receiver lived in the destroyed frame, so the sender now sees the queue closed.
    EXPECT_TRUE(sender.is_closed());  // the task's receiver went with it
}

TEST(Task, AbortEndsTheTaskAndJoinReportsIt) {
    TestRuntime runtime;
    auto [sender, receiver] = unbounded_queue<int>();
    bool destroyed = false;
    auto handle = runtime.spawn(wait_forever(std::move(receiver), &destroyed));
    EXPECT_TRUE(abort_and_join(runtime, handle));
    EXPECT_TRUE(destroyed);
}

// With 21 sent this returns 42; if receive yields nothing, value_or gives -1 and the result is -2.
Awaitable<int> answer_after(OneShotReceiver<int> go) {
    auto value = co_await go.receive();
    co_return value.value_or(-1) * 2;
}

TEST(Task, JoinGivesTheValueOnce) {
    TestRuntime runtime;
    auto [go, receiver] = oneshot<int>();
    auto handle = runtime.spawn(answer_after(std::move(receiver)));
    // Sent before the task has run at all; the oneshot holds the value until receive takes it.
    go.send(21);
    EXPECT_EQ(runtime.block_on(handle.join()), 42);
    // The first join took the value, so a second join fails with kind failed, not aborted.
    auto again = runtime.block_on(handle.join());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, JoinError::Kind::failed);
}

// The unreachable co_return makes this a coroutine, so the throw happens in its body; spawn below
// returns normally and only join sees it.
Awaitable<int> throws_runtime_error() {
    throw std::runtime_error("broken");
    co_return 0;
}

TEST(Task, ExceptionBecomesAFailedJoinAndBlockOnRethrows) {
    TestRuntime runtime;
    auto handle = runtime.spawn(throws_runtime_error());
    auto result = runtime.block_on(handle.join());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, JoinError::Kind::failed);
    EXPECT_EQ(result.error().message, "broken");
    // Awaited directly through block_on, the exception is rethrown instead of being turned into a
    // JoinError whose message is what().
    EXPECT_THROW(runtime.block_on(throws_runtime_error()), std::runtime_error);
}

Awaitable<void> send_when_told(OneShotReceiver<int> go, OneShotSender<std::string> done) {
    co_await go.receive();
    done.send("ran");
}

TEST(Task, DetachedTaskRunsOn) {
    TestRuntime runtime;
    auto [go, go_receiver] = oneshot<int>();
    auto [done_sender, done] = oneshot<std::string>();
    {
        auto handle = runtime.spawn(send_when_told(std::move(go_receiver), std::move(done_sender)));
        // After detach the handle is empty, so leaving the block does not abort the task as it
        // would in the drop test.
        handle.detach();
        EXPECT_FALSE(handle.valid());
    }
    go.send(1);
    // block_on drives the detached task: it gets the go value, sends, and that is what completes
    // this receive.
    EXPECT_EQ(runtime.block_on(done.receive()), "ran");
}

// The task owns the only handle to itself and drops or aborts it while running:
// the frame must survive until the task's next await, which then ends it.
struct SelfOwned {
    // The only handle to the task, kept inside the state the task itself holds.
    std::optional<TaskHandle<void>> handle;
    bool use_abort = false;
    // Set only if the code after the drop or abort still saw its frame locals and first item
    // intact.
    bool ran_after_drop = false;
    bool reached_end = false;
    bool destroyed = false;
};

Awaitable<void> drop_own_handle(std::shared_ptr<SelfOwned> self,
                                std::shared_ptr<QueueReceiver<int>> receiver) {
    FrameGuard guard{&self->destroyed};
    auto first = co_await receiver->recv();
    // A frame local read after the handle is gone, to show the frame was not freed mid-step.
    std::string local = "still here";
    if (self->use_abort) {
        self->handle->abort();
    } else {
        self->handle.reset();  // drops the handle from inside the task
    }
    self->ran_after_drop = local == "still here" && first == 1;
    // Item 2 is already queued, yet this await does not return because the earlier abort request
    // takes effect here.
    auto second = co_await receiver->recv();  // cancelled here
    (void)second;
    self->reached_end = true;
}

TEST(Task, TaskThatAbortsItselfFinishesItsStepThenEnds) {
    // The same scenario runs once with reset() and once with abort().
    for (const bool use_abort : {false, true}) {
        SCOPED_TRACE(use_abort ? "abort()" : "handle dropped");
        TestRuntime runtime;
        auto self = std::make_shared<SelfOwned>();
        self->use_abort = use_abort;
        auto [sender, receiver] = unbounded_queue<int>();
        // Shared with the test so the queue can still be inspected after the task's frame is gone.
        auto shared_receiver = std::make_shared<QueueReceiver<int>>(std::move(receiver));
        self->handle.emplace(runtime.spawn(drop_own_handle(self, shared_receiver)));
        sender.send(1);
        sender.send(2);  // ready at once, yet the abort wins: it is already requested
        runtime.run_until_idle();
        EXPECT_TRUE(self->ran_after_drop);
        EXPECT_FALSE(self->reached_end);
        EXPECT_TRUE(self->destroyed);
        EXPECT_EQ(shared_receiver->try_recv(), 2);  // the cancelled receive took nothing
        // In the abort pass the handle still sits in self; releasing it ends the cycle between
        // self and the finished task.
        self->handle.reset();
    }
}

TEST(Task, UnfinishedTasksAreAbortedWhenTheRuntimeGoes) {
    auto [sender, receiver] = unbounded_queue<int>();
    bool destroyed = false;
    // Declared outside the runtime's block, so the handle outlives the runtime that spawned it.
    TaskHandle<void> handle;
    {
        TestRuntime runtime;
        handle = runtime.spawn(wait_forever(std::move(receiver), &destroyed));
        runtime.run_until_idle();
    }
    EXPECT_TRUE(destroyed);
    // The runtime's teardown aborted the waiting task, so the handle reports finished without any
    // runtime left to drive it.
    EXPECT_TRUE(handle.is_finished());
    // With no runtime left to drive an await, the result is read with join_blocking.
    auto result = handle.join_blocking();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_aborted());
    handle.abort();  // harmless once the runtime is gone
}

TEST(SpawnBlocking, RunsOnThePoolAndGivesTheResult) {
    TestRuntime runtime;
    const auto caller = std::this_thread::get_id();
    auto other_thread =
        runtime.block_on(spawn_blocking([caller] { return std::this_thread::get_id() != caller; }));
    EXPECT_TRUE(other_thread);
    // An exception thrown in the blocking call comes back out of block_on as the same type.
    EXPECT_THROW(runtime.block_on(spawn_blocking([]() -> int { throw std::logic_error("no"); })),
                 std::logic_error);
}

Awaitable<int> wait_for_blocking(std::shared_future<int> release, bool* destroyed) {
    FrameGuard guard{destroyed};
    // The lambda holds its own copy of the shared future, and get blocks the pool thread until the
    // promise is set.
    auto call = [release] {
        return release.get();
    };
    co_return co_await spawn_blocking(std::move(call));
}

TEST(SpawnBlocking, AbortStopsTheWaitWhileTheCallRunsOn) {
    std::promise<int> release;
    bool destroyed = false;
    TestRuntime runtime;
    auto handle = runtime.spawn(wait_for_blocking(release.get_future().share(), &destroyed));
    // The abort ends the task's wait while the pool thread is still blocked in get.
    EXPECT_TRUE(abort_and_join(runtime, handle));
    EXPECT_TRUE(destroyed);
    release.set_value(1);  // the call ends later; its result is dropped
}

}  // namespace
}  // namespace zolve::async
