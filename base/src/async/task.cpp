#include "zolve/base/async/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "context_life.hpp"
#include "task_strand.hpp"

namespace zolve::async {

namespace detail {

namespace asio = boost::asio;

Executor make_task_strand(const Executor& executor) {
    using IoStrand = asio::strand<asio::io_context::executor_type>;
    using AnyStrand = asio::strand<Executor>;
    if (const auto* strand = executor.target<IoStrand>()) {
        return asio::make_strand(strand->get_inner_executor());
    }
    if (const auto* inner = executor.target<asio::io_context::executor_type>()) {
        return asio::make_strand(*inner);
    }
    if (const auto* strand = executor.target<AnyStrand>()) {
        return asio::make_strand(strand->get_inner_executor());
    }
    return asio::make_strand(executor);
}

struct TaskCore::Control {
    Executor strand;
    asio::cancellation_signal signal;
    std::shared_ptr<ContextLife> life;
    std::mutex mutex;
    std::condition_variable finished;
};

namespace {

// The completion handler of a task's coroutine. When the context is destroyed
// with the task unfinished, the handler is destroyed without being called: the
// task then counts as aborted.
class TaskCompletion {
  public:
    explicit TaskCompletion(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
    TaskCompletion(TaskCompletion&& other) noexcept : core_(std::move(other.core_)) {}
    TaskCompletion& operator=(TaskCompletion&&) = delete;
    ~TaskCompletion() {
        if (core_) {
            core_->finish(std::make_exception_ptr(
                boost::system::system_error(asio::error::operation_aborted)));
        }
    }

    void operator()(std::exception_ptr error) {
        auto core = std::move(core_);
        core->finish(std::move(error));
    }

  private:
    std::shared_ptr<TaskCore> core_;
};

// Every task first yields to its strand. Besides never running a spawned body
// inline, this keeps co_spawn (Asio 1.81) from throwing out of its entry point:
// a coroutine that was cancelled without ever having switched context gets its
// trailing post cancelled too, and that exception escapes into the io_context.
Awaitable<void> start_after_yield(Awaitable<void> body) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await std::move(body);
}

}  // namespace

TaskCore::TaskCore() : control_(std::make_unique<Control>()) {}

TaskCore::~TaskCore() = default;

void start_task(const Executor& executor, Awaitable<void> body, std::shared_ptr<TaskCore> core) {
    auto& control = *core->control_;
    control.strand = make_task_strand(executor);
    control.life = context_life(asio::query(control.strand, asio::execution::context));
    auto strand = control.strand;
    auto slot = control.signal.slot();
    asio::co_spawn(strand, start_after_yield(std::move(body)),
                   asio::bind_cancellation_slot(slot, TaskCompletion(std::move(core))));
}

void rethrow_task_failure(std::exception_ptr error) {
    if (!error) {
        error =
            std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    }
    std::rethrow_exception(error);
}

namespace {

bool running_in(const Executor& strand) {
    using IoStrand = asio::strand<asio::io_context::executor_type>;
    if (const auto* io_strand = strand.target<IoStrand>()) {
        return io_strand->running_in_this_thread();
    }
    if (const auto* any_strand = strand.target<asio::strand<Executor>>()) {
        return any_strand->running_in_this_thread();
    }
    return false;
}

}  // namespace

void TaskCore::abort() {
    if (is_finished()) {
        return;
    }
    auto& control = *control_;
    if (!control.life) {
        return;
    }
    std::unique_lock lock(control.life->mutex);
    if (!control.life->open || !control.strand) {
        return;
    }
    if (running_in(control.strand)) {
        // From inside the task (or a race it runs): flag it at once, so that its
        // next await ends it. Emitting only records the request and cancels
        // pending waits by posting; the running coroutine goes on to its next
        // await. Our wait hooks take the lock, so it is released first.
        lock.unlock();
        control.signal.emit(asio::cancellation_type::terminal);
        return;
    }
    // The signal may only be emitted on the task's strand.
    asio::post(control.strand, [self = shared_from_this()] {
        if (!self->is_finished()) {
            self->control_->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

void TaskCore::finish(std::exception_ptr error) {
    if (control_->life) {
        // Executors must not outlive their context, and the signal's handler
        // (co_spawn's) holds one too; a finished task needs neither.
        std::lock_guard lock(control_->life->mutex);
        control_->strand = Executor();
        control_->signal.slot().clear();
    }
    {
        std::lock_guard lock(control_->mutex);
        exception_ = std::move(error);
        finished_.store(true, std::memory_order_release);
    }
    control_->finished.notify_all();
    finished_notifier_.notify_all();
}

Awaitable<void> TaskCore::wait_finished() {
    auto self = shared_from_this();
    auto finished = [this] {
        return is_finished();
    };
    co_await finished_notifier_.wait_until(finished);
}

void TaskCore::wait_finished_blocking() {
    std::unique_lock lock(control_->mutex);
    control_->finished.wait(lock, [this] { return is_finished(); });
}

std::optional<JoinError> TaskCore::error() const {
    if (!exception_) {
        return std::nullopt;
    }
    if (is_cancellation(exception_)) {
        return JoinError{JoinError::Kind::aborted, "the task was aborted"};
    }
    try {
        std::rethrow_exception(exception_);
    } catch (const std::exception& failure) {
        return JoinError{JoinError::Kind::failed, failure.what()};
    } catch (...) {
        return JoinError{JoinError::Kind::failed, "the task ended with an unknown exception"};
    }
}

}  // namespace detail

}  // namespace zolve::async
