/*
 * Runs blocking jobs on threads apart from the coroutine executors, in two forms. Each execution
 * context gets a service that makes an Asio thread_pool on the first submit, counts queued and
 * running jobs in a shared atomic, and stops and joins the pool when the context shuts down. After
 * that shutdown, submit drops jobs without running them. BlockingPool is a standalone pool that
 * starts its threads on the first submit and stops and joins them in its destructor.
 * configure_blocking_pool changes the thread count only when it is called before the first submit
 * on that context.
 */
#include "blocking_pool.hpp"

#include <atomic>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/async/blocking.hpp"

namespace zolve::async::detail {

namespace {

// The per-context thread count unless configure_blocking_pool sets another before the first
// submit.
constexpr std::size_t kDefaultBlockingThreads = 16;

// The blocking pool of one execution context, made on first use and joined
// when the context shuts down.
class BlockingPoolService final : public boost::asio::execution_context::service {
  public:
    using key_type = BlockingPoolService;
    // use_service finds the one service of this type per context through this id.
    static inline boost::asio::execution_context::id id;

    explicit BlockingPoolService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context) {}

    // Ignored once the pool exists: a thread_pool's size is fixed when it is made.
    void configure(std::size_t threads) {
        std::lock_guard lock(mutex_);
        if (!pool_) {
            threads_ = threads;
        }
    }

    // The count rises before the post, so a watcher never sees zero while a job is still queued.
    void submit(std::move_only_function<void()> job) {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        if (!pool_) {
            pool_ = std::make_unique<boost::asio::thread_pool>(threads_);
        }
        in_flight_->fetch_add(1, std::memory_order_acq_rel);
        // A move-only job cannot go into asio's copyable-handler paths directly.
        auto shared_job = std::make_shared<std::move_only_function<void()>>(std::move(job));
        boost::asio::post(*pool_, [shared_job, in_flight = in_flight_] {
            (*shared_job)();
            in_flight->fetch_sub(1, std::memory_order_acq_rel);
        });
    }

    std::size_t in_flight() const { return in_flight_->load(std::memory_order_acquire); }
    // Shared so that holders, such as callers of blocking_counter, keep a valid counter.
    const std::shared_ptr<std::atomic<std::size_t>>& counter() const { return in_flight_; }

  private:
    // The pool is moved out under the lock but joined outside it: a running job that calls submit
    // takes the lock, sees stopped_ and returns, instead of blocking the join.
    void shutdown() override {
        std::unique_ptr<boost::asio::thread_pool> pool;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            pool = std::move(pool_);
        }
        if (pool) {
            // Queued jobs are dropped; running ones are waited for.
            pool->stop();
            pool->join();
        }
    }

    std::mutex mutex_;
    std::size_t threads_ = kDefaultBlockingThreads;
    bool stopped_ = false;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    std::shared_ptr<std::atomic<std::size_t>> in_flight_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

void configure_blocking_pool(boost::asio::execution_context& context, std::size_t threads) {
    boost::asio::use_service<BlockingPoolService>(context).configure(threads);
}

std::size_t blocking_jobs_in_flight(boost::asio::execution_context& context) {
    return boost::asio::use_service<BlockingPoolService>(context).in_flight();
}

void submit_blocking(const Executor& executor, std::move_only_function<void()> job) {
    // All executors of one context reach the same service, and so the same pool and counter.
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    boost::asio::use_service<BlockingPoolService>(context).submit(std::move(job));
}

std::shared_ptr<std::atomic<std::size_t>> blocking_counter(const Executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<BlockingPoolService>(context).counter();
}

}  // namespace zolve::async::detail

namespace zolve::async {

// The threads start with the first call, so a pool that an idle session never
// uses costs no threads.
struct BlockingPool::Impl {
    // A count of 0 becomes 1, so a submitted job always has a thread to run on.
    explicit Impl(std::size_t count) : threads(count == 0 ? 1 : count) {}
    std::size_t threads;
    std::once_flag started;
    std::optional<boost::asio::thread_pool> pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

// The pool exists only if submit ran. stop drops queued jobs, and join waits for the running ones.
BlockingPool::~BlockingPool() {
    if (impl_->pool) {
        impl_->pool->stop();
        impl_->pool->join();
    }
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    // call_once lets concurrent first submitters make exactly one pool.
    std::call_once(impl_->started, [this] { impl_->pool.emplace(impl_->threads); });
    auto shared_job = std::make_shared<std::move_only_function<void()>>(std::move(job));
    boost::asio::post(*impl_->pool, [shared_job] { (*shared_job)(); });
}

}  // namespace zolve::async
