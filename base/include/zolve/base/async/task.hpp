#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

// Why a task gave no value.
struct JoinError {
    enum class Kind {
        aborted,  // the handle aborted it (or was dropped) before it finished
        failed,   // it ended with an exception, or its result was already taken
    };
    Kind kind = Kind::aborted;
    std::string message;

    bool is_aborted() const { return kind == Kind::aborted; }
};

// The outcome of a task: its value (nothing for void) or why there is none.
template <typename T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

class TaskCore;
void start_task(const Executor& executor, Awaitable<void> body, std::shared_ptr<TaskCore> core);
[[noreturn]] void rethrow_task_failure(std::exception_ptr error);

// The type-erased part of a task, shared by its handle and its coroutine.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
  public:
    TaskCore();
    virtual ~TaskCore();

    // Requests terminal cancellation; safe from any thread. From another thread
    // it is posted to the task's strand; from inside the task it takes effect at
    // once, and the task goes on to its next await, which then ends it.
    void abort();
    bool is_finished() const { return finished_.load(std::memory_order_acquire); }

    // Called once by the runtime when the coroutine has ended.
    void finish(std::exception_ptr error);

    // Waits until finished: a coroutine wait and a blocking one (for threads
    // outside the runtime).
    Awaitable<void> wait_finished();
    void wait_finished_blocking();

    // The end of the task as a JoinError, when it has no value.
    std::optional<JoinError> error() const;
    std::exception_ptr exception() const { return exception_; }
    // Marks the result as taken; false when it already was.
    bool take_result() { return !taken_.exchange(true); }

  private:
    friend void start_task(const Executor&, Awaitable<void>, std::shared_ptr<TaskCore>);
    struct Control;  // the task's strand and cancellation signal
    std::unique_ptr<Control> control_;

    std::atomic<bool> finished_{false};
    std::atomic<bool> taken_{false};
    std::exception_ptr exception_;
    Notifier finished_notifier_;
};

template <typename T>
class TaskState final : public TaskCore {
  public:
    std::optional<ValueOf<T>> value;
};

// Starts `body` on a strand of its own over `executor`'s context, bound to the
// core's cancellation signal.
void start_task(const Executor& executor, Awaitable<void> body, std::shared_ptr<TaskCore> core);

template <typename T>
Awaitable<void> run_and_store(Awaitable<T> body, std::shared_ptr<TaskState<T>> state) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        state->value.emplace();
    } else {
        state->value.emplace(co_await std::move(body));
    }
}

}  // namespace detail

// The owner of a spawned task. Dropping it (or abort()) cancels the task with
// terminal cancellation: its current await throws and it unwinds. detach() lets
// it run on unowned. Move-only; an empty handle (default-made, moved-from or
// detached) does nothing.
template <typename T = void>
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    TaskHandle(TaskHandle&& other) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            abort();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { abort(); }

    // Cancels the task; it ends at its next await. No effect once it has ended.
    // Also safe from inside the task itself (its frame lives on until then).
    void abort() const {
        if (state_) {
            state_->abort();
        }
    }

    // Lets the task run to its end without an owner; the handle becomes empty.
    void detach() { state_.reset(); }

    bool valid() const { return state_ != nullptr; }
    bool is_finished() const { return state_ && state_->is_finished(); }

    // Waits for the end and gives the value, or why there is none. The value can
    // be taken once; later joins report a failure. Cancelling the waiting
    // coroutine does not cancel the task.
    Awaitable<JoinResult<T>> join() {
        auto state = state_;
        if (!state) {
            co_return std::unexpected(JoinError{JoinError::Kind::failed, "empty task handle"});
        }
        co_await state->wait_finished();
        co_return take(*state);
    }

    // The same for a thread outside the runtime (never call it on a worker).
    JoinResult<T> join_blocking() {
        if (!state_) {
            return std::unexpected(JoinError{JoinError::Kind::failed, "empty task handle"});
        }
        state_->wait_finished_blocking();
        return take(*state_);
    }

    // The exception the task ended with, if any.
    std::exception_ptr exception() const { return state_ ? state_->exception() : nullptr; }

    // For block_on: the value of a finished task, or its exception rethrown (the
    // cancellation exception when it was aborted).
    T value_or_rethrow() {
        auto result = join_blocking();
        if (!result) {
            detail::rethrow_task_failure(exception());
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*result);
        }
    }

  private:
    static JoinResult<T> take(detail::TaskState<T>& state) {
        if (auto error = state.error()) {
            return std::unexpected(std::move(*error));
        }
        if (!state.take_result()) {
            return std::unexpected(
                JoinError{JoinError::Kind::failed, "the task's result was already taken"});
        }
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*state.value);
        }
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts a task on `executor` (a runtime's executor, or the current coroutine's:
// the task still gets a strand of its own and runs in parallel with its parent).
template <typename T>
TaskHandle<T> spawn(const Executor& executor, Awaitable<T> body) {
    auto state = std::make_shared<detail::TaskState<T>>();
    detail::start_task(executor, detail::run_and_store<T>(std::move(body), state), state);
    return TaskHandle<T>(std::move(state));
}

}  // namespace zolve::async
