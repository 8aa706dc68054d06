#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

namespace detail {

// Queues a job on the blocking pool of the execution context behind `executor`
// (the runtime's pool; a default pool for other contexts).
void submit_blocking(const Executor& executor, std::move_only_function<void()> job);

// The count of blocking jobs that the context behind `executor` waits for
// (the test runtime moves no virtual time while it is above zero).
std::shared_ptr<std::atomic<std::size_t>> blocking_counter(const Executor& executor);

template <typename R>
struct BlockingOutcome {
    std::mutex mutex;
    bool done = false;
    std::optional<ValueOf<R>> value;
    std::exception_ptr error;
    Notifier notifier;
};

}  // namespace detail

namespace detail {

// Runs `fn` through `submit` and awaits its result; see spawn_blocking.
template <typename F, typename Submit>
Awaitable<std::invoke_result_t<F>> run_blocking(F fn, Submit submit) {
    using R = std::invoke_result_t<F>;
    auto outcome = std::make_shared<BlockingOutcome<R>>();
    submit([outcome, fn = std::move(fn)]() mutable {
        std::optional<ValueOf<R>> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                value.emplace();
            } else {
                value.emplace(fn());
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(outcome->mutex);
            outcome->value = std::move(value);
            outcome->error = error;
            outcome->done = true;
        }
        outcome->notifier.notify_all();
    });
    auto done = [&outcome] {
        std::lock_guard lock(outcome->mutex);
        return outcome->done;
    };
    co_await outcome->notifier.wait_until(done);
    std::lock_guard lock(outcome->mutex);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}

}  // namespace detail

// Runs a blocking call on the runtime's blocking pool and awaits its result.
// Pass a named callable, not a lambda written inside the co_await (see
// awaitable.hpp).
// An exception of `fn` is rethrown here. Cancelling the await stops waiting at
// once; the call itself runs to its end and its result is dropped.
template <typename F>
Awaitable<std::invoke_result_t<F>> spawn_blocking(F fn) {
    Executor executor = co_await boost::asio::this_coro::executor;
    auto submit = [&executor](std::move_only_function<void()> job) {
        detail::submit_blocking(executor, std::move(job));
    };
    // Not `co_return co_await ...`: GCC 12 can leave such a result unset.
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        co_await detail::run_blocking(std::move(fn), submit);
    } else {
        auto result = co_await detail::run_blocking(std::move(fn), submit);
        co_return result;
    }
}

// Threads of their own for a kind of blocking call that must never queue
// behind the runtime's other blocking work (or make it queue). Destroying the
// pool drops queued calls and waits for running ones; it must outlive every
// call made on it. Its threads start with the first call.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::move_only_function<void()> job);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// spawn_blocking on `pool`. The job counts as the runtime's own blocking work
// while it runs, so the test runtime's virtual time waits for it too.
template <typename F>
Awaitable<std::invoke_result_t<F>> spawn_blocking_on(std::shared_ptr<BlockingPool> pool, F fn) {
    Executor executor = co_await boost::asio::this_coro::executor;
    auto counter = detail::blocking_counter(executor);
    auto submit = [&pool, &counter](std::move_only_function<void()> job) {
        counter->fetch_add(1, std::memory_order_acq_rel);
        pool->submit([counter, job = std::move(job)]() mutable {
            job();
            counter->fetch_sub(1, std::memory_order_acq_rel);
        });
    };
    // Not `co_return co_await ...`: GCC 12 can leave such a result unset.
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        co_await detail::run_blocking(std::move(fn), submit);
    } else {
        auto result = co_await detail::run_blocking(std::move(fn), submit);
        co_return result;
    }
}

}  // namespace zolve::async
