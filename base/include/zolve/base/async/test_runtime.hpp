#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/virtual_time.hpp"

namespace zolve::async {

// A single-threaded runtime for tests, driven by the test's own thread, with
// virtual time: whenever no handler is ready and no blocking call is running,
// block_on() moves the clock to the next sleeper's deadline (like paused time in
// other runtimes), so a schedule of minutes runs in milliseconds, in a
// deterministic order. Also has a blocking pool (spawn_blocking works).
class TestRuntime {
  public:
    explicit TestRuntime(std::uint64_t wall_start_ms = time::VirtualTime::kDefaultWallStartMs);
    ~TestRuntime();
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    // The virtual time source; hand it to the code under test.
    const std::shared_ptr<time::VirtualTime>& time() const { return time_; }

    Executor executor() const;

    template <typename T>
    TaskHandle<T> spawn(Awaitable<T> body) {
        return async::spawn(executor(), std::move(body));
    }

    // Runs `body` to its end on this thread, advancing virtual time as needed;
    // gives its value and rethrows its exception. Other tasks run meanwhile.
    // Throws std::runtime_error when nothing can make progress any more (no
    // sleeper, no blocking call, no handler for 10 s of real time).
    template <typename T>
    T block_on(Awaitable<T> body) {
        auto handle = spawn(std::move(body));
        drive_until([&handle] { return handle.is_finished(); });
        return handle.value_or_rethrow();
    }

    // Runs every handler that is ready, without moving time.
    void run_until_idle();

    // Moves virtual time forward by `span`, stopping at each deadline on the way
    // to run what it woke. Like block_on(), it lets running blocking calls end
    // (and runs their completions) before each move of time and before it
    // returns; throws std::runtime_error when one runs for 10 s of real time.
    void advance(time::Duration span);

  private:
    template <typename F>
    void drive_until(F done) {
        while (!done()) {
            step();
        }
    }
    // One round: run ready handlers, else advance to the next deadline, else wait.
    void step();
    // Runs handlers until none is ready and no blocking call is running.
    void settle();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<time::VirtualTime> time_;
};

}  // namespace zolve::async
