#pragma once

#include <optional>
#include <utility>

#include "zolve/base/async/select.hpp"
#include "zolve/base/time/time_source.hpp"

namespace zolve::time {

// Runs `work` until `deadline`: its value, or nothing when time ran out (`work`
// is then cancelled). When both are ready, `work` wins.
template <typename T>
async::Awaitable<std::optional<async::ValueOf<T>>> timeout_at(TimeSource& time, Instant deadline,
                                                              async::Awaitable<T> work) {
    auto result = co_await async::first_of_biased(std::move(work), time.sleep_until(deadline));
    if (result.index() == 1) {
        co_return std::nullopt;
    }
    co_return std::move(std::get<0>(result));
}

// The same for at most `limit` from now.
template <typename T>
async::Awaitable<std::optional<async::ValueOf<T>>> timeout(TimeSource& time, Duration limit,
                                                           async::Awaitable<T> work) {
    return timeout_at(time, time.now() + limit, std::move(work));
}

}  // namespace zolve::time
