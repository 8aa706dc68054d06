#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/result.hpp"

namespace zolve::async {

struct RuntimeOptions {
    // Worker threads of the runtime; 0 means one per logical processor.
    std::size_t worker_threads = 0;
    // Threads of the blocking pool; 0 means the default (16).
    std::size_t blocking_threads = 0;
};

// The multi-threaded runtime: an io_context run by the worker threads, plus a
// blocking pool for blocking calls (see spawn_blocking). One per program
// session. Destroying it shuts it down.
class Runtime {
  public:
    // Starts the worker threads; fails (as a value) when a thread cannot start.
    static Result<std::unique_ptr<Runtime>> start(RuntimeOptions options = {});

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() const;
    std::size_t worker_count() const;

    // Starts a task on the runtime.
    template <typename T>
    TaskHandle<T> spawn(Awaitable<T> body) {
        return async::spawn(executor(), std::move(body));
    }

    // Runs `body` as a task and blocks the calling thread (which must not be a
    // worker) until it ends; gives its value and rethrows its exception. An
    // aborted body (the runtime shut down) throws the cancellation exception.
    template <typename T>
    T block_on(Awaitable<T> body) {
        auto handle = spawn(std::move(body));
        return handle.value_or_rethrow();
    }

    // Stops the workers, waits for them and for the blocking pool, and destroys
    // every task that has not ended (their handles then report aborted).
    // Idempotent; must not be called from a worker.
    void shutdown();

  private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolve::async
