#include "zolve/base/async/test_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "blocking_pool.hpp"

namespace zolve::async {

namespace {

constexpr std::size_t kTestBlockingThreads = 4;
constexpr auto kIdleSlice = std::chrono::milliseconds(5);
constexpr auto kStallLimit = std::chrono::seconds(10);

}  // namespace

struct TestRuntime::Impl {
    Impl() : context(std::in_place, 1), work(std::in_place, context->get_executor()) {}

    std::optional<boost::asio::io_context> context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::chrono::steady_clock::duration idle{};
};

TestRuntime::TestRuntime(std::uint64_t wall_start_ms)
    : impl_(std::make_unique<Impl>()), time_(std::make_shared<time::VirtualTime>(wall_start_ms)) {
    detail::configure_blocking_pool(*impl_->context, kTestBlockingThreads);
}

TestRuntime::~TestRuntime() {
    impl_->work.reset();
    // Destroys every unfinished task; their handles report aborted.
    impl_->context.reset();
}

Executor TestRuntime::executor() const {
    return impl_->context->get_executor();
}

void TestRuntime::run_until_idle() {
    while (impl_->context->poll() > 0) {
    }
}

void TestRuntime::advance(time::Duration span) {
    const auto target = time_->now() + span;
    for (;;) {
        settle();
        const auto next = time_->next_deadline();
        if (!next || *next > target) {
            break;
        }
        time_->advance_to(*next);
    }
    time_->advance_to(target);
    settle();
}

void TestRuntime::settle() {
    auto& context = *impl_->context;
    std::chrono::steady_clock::duration waited{};
    for (;;) {
        run_until_idle();
        if (detail::blocking_jobs_in_flight(context) == 0) {
            // A job counts as done only after posting its completion: run that first.
            if (context.poll() == 0) {
                return;
            }
            continue;
        }
        if (context.run_one_for(kIdleSlice) > 0) {
            waited = {};
            continue;
        }
        waited += kIdleSlice;
        if (waited >= kStallLimit) {
            throw std::runtime_error("TestRuntime::advance: a blocking call does not end");
        }
    }
}

void TestRuntime::step() {
    auto& context = *impl_->context;
    if (context.poll() > 0) {
        impl_->idle = {};
        return;
    }
    if (detail::blocking_jobs_in_flight(context) == 0) {
        // A job counts as done only after posting its completion: run that first.
        if (context.poll() > 0) {
            impl_->idle = {};
            return;
        }
        if (const auto next = time_->next_deadline()) {
            time_->advance_to(*next);
            impl_->idle = {};
            return;
        }
    }
    // Only another thread can make progress now (a blocking job, a real timer,
    // a thread of the test): wait for it in real time.
    if (context.run_one_for(kIdleSlice) > 0) {
        impl_->idle = {};
        return;
    }
    impl_->idle += kIdleSlice;
    if (impl_->idle >= kStallLimit) {
        throw std::runtime_error("TestRuntime::block_on: nothing can make progress any more");
    }
}

}  // namespace zolve::async
