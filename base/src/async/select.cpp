#include "zolve/base/async/select.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <numeric>
#include <random>

namespace zolve::async::detail {

namespace asio = boost::asio;

namespace {

// Every side first yields to the strand, so no side runs before all are started;
// the sides then run in start order and the first to finish cancels the others
// before they take their next step.
Awaitable<void> start_after_yield(Awaitable<void> side) {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
    co_await std::move(side);
}

std::minstd_rand& race_random() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return engine;
}

}  // namespace

Awaitable<std::size_t> race(std::vector<Awaitable<void>> sides, RaceOrder order) {
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::size_t> start_order(sides.size());
    std::iota(start_order.begin(), start_order.end(), std::size_t{0});
    if (order == RaceOrder::random) {
        std::shuffle(start_order.begin(), start_order.end(), race_random());
    }
    using Operation =
        decltype(asio::co_spawn(executor, std::declval<Awaitable<void>>(), asio::deferred));
    std::vector<Operation> operations;
    operations.reserve(sides.size());
    for (const std::size_t index : start_order) {
        operations.push_back(
            asio::co_spawn(executor, start_after_yield(std::move(sides[index])), asio::deferred));
    }
    auto [completion_order, errors] =
        co_await asio::experimental::make_parallel_group(std::move(operations))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const std::size_t first = completion_order.front();
    if (errors[first]) {
        std::rethrow_exception(errors[first]);
    }
    co_return start_order[first];
}

}  // namespace zolve::async::detail
