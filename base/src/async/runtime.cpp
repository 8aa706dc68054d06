/*
 * Runs one io_context on a pool of worker threads, with a blocking pool configured on the same
 * context, and tears both down in a fixed order. start picks the thread counts, builds Impl (the
 * context plus a work guard that keeps run() from returning while the queue is empty), then starts
 * each worker in run_worker. shutdown drops the guard, stops the context, joins every thread and
 * only then destroys the context. The destructor calls shutdown, which returns at once once the
 * context is gone, so repeated calls are harmless.
 */
#include "zolve/base/async/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "blocking_pool.hpp"

namespace zolve::async {

namespace {

// Used when options.blocking_threads is 0.
constexpr std::size_t kDefaultBlockingThreads = 16;

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Returns only when run() returns normally; an exception escaping a handler is logged to stderr
// and run() is entered again, so one throwing handler does not end this worker.
void run_worker(boost::asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& failure) {
            // Task completions catch everything; this is a raw handler that threw.
            std::fprintf(stderr, "async runtime: a handler threw: %s\n", failure.what());
        } catch (...) {
            std::fprintf(stderr, "async runtime: a handler threw an unknown exception\n");
        }
    }
}

}  // namespace

struct Runtime::Impl {
    explicit Impl(std::size_t workers)
        : context(std::in_place, static_cast<int>(workers)),
          work(std::in_place, context->get_executor()) {}

    // Held in optionals so shutdown can destroy them before Impl itself goes; an empty context
    // marks shutdown as done.
    std::optional<boost::asio::io_context> context;
    std::optional<WorkGuard> work;
    std::vector<std::thread> threads;
    std::size_t worker_count = 0;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() {
    shutdown();
}

Result<std::unique_ptr<Runtime>> Runtime::start(RuntimeOptions options) {
    std::size_t workers = options.worker_threads;
    if (workers == 0) {
        // hardware_concurrency may report 0, so at least one worker is kept.
        workers = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    }
    const std::size_t blocking =
        options.blocking_threads == 0 ? kDefaultBlockingThreads : options.blocking_threads;
    auto impl = std::make_unique<Impl>(workers);
    impl->worker_count = workers;
    detail::configure_blocking_pool(*impl->context, blocking);
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(impl)));
    try {
        for (std::size_t i = 0; i < workers; ++i) {
            runtime->impl_->threads.emplace_back(run_worker, std::ref(*runtime->impl_->context));
        }
    } catch (const std::system_error& failure) {
        // Threads started before the failure are joined when the local runtime is destroyed on
        // this return, since its destructor calls shutdown.
        return fail("could not start the async runtime's worker threads: {}", failure.what());
    }
    return runtime;
}

Executor Runtime::executor() const {
    return impl_->context->get_executor();
}

std::size_t Runtime::worker_count() const {
    return impl_->worker_count;
}

void Runtime::shutdown() {
    if (!impl_ || !impl_->context) {
        return;
    }
    // Threads are joined before the context is reset, so no worker is still inside run() when it
    // is destroyed.
    impl_->work.reset();
    impl_->context->stop();
    for (auto& thread : impl_->threads) {
        thread.join();
    }
    impl_->threads.clear();
    // Destroying the context shuts down the blocking pool and destroys every
    // unfinished task, on this thread.
    impl_->context.reset();
}

}  // namespace zolve::async
