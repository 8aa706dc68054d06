/*
 * Provides the process's real clock as a TimeSource. now reads the monotonic steady clock, and
 * wall_ms gives the system clock in milliseconds since its epoch. sleep_until waits on an asio
 * steady timer bound to the calling coroutine's executor. real_time creates one shared instance on
 * first call and returns it every time after.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "zolve/base/time/time_source.hpp"

namespace zolve::time {

namespace {

class RealTime final : public TimeSource {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }

    std::uint64_t wall_ms() const override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        // A system clock set before its epoch gives a negative count, which is reported as 0.
        return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }

    async::Awaitable<void> sleep_until(Instant deadline) override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
};

}  // namespace

std::shared_ptr<TimeSource> real_time() {
    static const std::shared_ptr<TimeSource> source = std::make_shared<RealTime>();
    return source;
}

}  // namespace zolve::time
