// Items per second handed from one task to another on the multi-threaded
// runtime: through the unbounded queue and through a watch.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/watch.hpp"

namespace {

using zolve::async::Awaitable;

std::unique_ptr<zolve::async::Runtime> start_runtime() {
    // Two worker threads and one blocking thread; a failed start gives nullptr.
    auto runtime = zolve::async::Runtime::start({.worker_threads = 2, .blocking_threads = 1});
    if (!runtime) {
        return nullptr;
    }
    return std::move(*runtime);
}

// The sender lives in this frame and goes with it once every item has been sent.
Awaitable<void> send_all(zolve::async::QueueSender<std::int64_t> sender, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        sender.send(i);
    }
    co_return;
}

Awaitable<std::int64_t> receive_all(zolve::async::QueueReceiver<std::int64_t> receiver) {
    std::int64_t received = 0;
    for (;;) {
        auto item = co_await receiver.recv();
        // An empty item ends the loop, which is what lets the consumer's join return.
        if (!item) {
            break;
        }
        ++received;
    }
    co_return received;
}

void BM_QueueHandOff(benchmark::State& state) {
    auto runtime = start_runtime();
    const std::int64_t count = state.range(0);
    for (auto _ : state) {
        // A fresh queue each iteration; the consumer is spawned before the producer runs, so it is
        // waiting by the time items arrive.
        auto [sender, receiver] = zolve::async::unbounded_queue<std::int64_t>();
        auto consumer = runtime->spawn(receive_all(std::move(receiver)));
        runtime->block_on(send_all(std::move(sender), count));
        benchmark::DoNotOptimize(consumer.join_blocking());
    }
    // Items counted as iterations times the items sent per iteration.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_QueueHandOff)->Arg(10'000)->UseRealTime();

// The sender waits for each value to be seen before the next, so every value is
// handed over (a watch otherwise keeps only the latest).
Awaitable<void> ping(zolve::async::WatchSender<std::int64_t> sender,
                     zolve::async::WatchReceiver<std::int64_t> acks, std::int64_t count) {
    // Values start at 1 because both watches start at 0, so every send is a change.
    for (std::int64_t i = 1; i <= count; ++i) {
        sender.send(i);
        // Waits for pong's ack; false ends the loop early.
        const bool changed = co_await acks.changed();
        if (!changed) {
            break;
        }
    }
}

Awaitable<void> pong(zolve::async::WatchReceiver<std::int64_t> values,
                     zolve::async::WatchSender<std::int64_t> acks) {
    for (;;) {
        const bool changed = co_await values.changed();
        if (!changed) {
            break;
        }
        // Reads the latest value, marks it seen so the next changed() waits for a new one, and
        // echoes it back as the ack.
        acks.send(values.borrow_and_mark_seen());
    }
}

void BM_WatchHandOff(benchmark::State& state) {
    auto runtime = start_runtime();
    const std::int64_t count = state.range(0);
    for (auto _ : state) {
        auto [value_sender, values] = zolve::async::watch<std::int64_t>(0);
        auto [ack_sender, acks] = zolve::async::watch<std::int64_t>(0);
        auto responder = runtime->spawn(pong(std::move(values), std::move(ack_sender)));
        runtime->block_on(ping(std::move(value_sender), std::move(acks), count));
        // join_blocking waits for pong, which leaves its loop only when changed() yields false.
        benchmark::DoNotOptimize(responder.join_blocking());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WatchHandOff)->Arg(2'000)->UseRealTime();

}  // namespace
