#pragma once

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

template <typename R>
struct BlockingOutcome {
    std::mutex mutex;
    bool done = false;
    std::optional<ValueOf<R>> value;
    std::exception_ptr error;
    Notifier notifier;
};

}  // namespace detail

// Runs a blocking call on the runtime's blocking pool and awaits its result.
// Pass a named callable, not a lambda written inside the co_await (see
// awaitable.hpp).
// An exception of `fn` is rethrown here. Cancelling the await stops waiting at
// once; the call itself runs to its end and its result is dropped.
template <typename F>
Awaitable<std::invoke_result_t<F>> spawn_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
    Executor executor = co_await boost::asio::this_coro::executor;
    detail::submit_blocking(executor, [outcome, fn = std::move(fn)]() mutable {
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

}  // namespace zolve::async
