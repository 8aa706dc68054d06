#pragma once

// Races of awaitables. Each side runs as a child coroutine on the caller's
// strand; the first to finish wins, the others are cancelled (terminal
// cancellation) and awaited to their end before the race returns. Built on
// experimental::make_parallel_group, never on the awaitable `||` operator.
//
// The kit's receives (queue, broadcast, watch, one-shot) take nothing when
// they lose a race. Another awaitable that finishes anyway after losing has
// its value dropped.

#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/cancellation_token.hpp"

namespace zolve::async {

enum class RaceOrder {
    random,  // the sides are started, and so checked, in a new random order each call
    biased,  // in argument order: when several are ready, the first one wins
};

namespace detail {

// Runs the sides as described above; returns the index of the winner and
// rethrows the winner's exception. A cancelled caller cancels every side.
Awaitable<std::size_t> race(std::vector<Awaitable<void>> sides, RaceOrder order);

template <typename T>
Awaitable<void> store_into(Awaitable<T> side, std::optional<ValueOf<T>>& out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(side);
        out.emplace();
    } else {
        out.emplace(co_await std::move(side));
    }
}

template <typename Variant, typename Tuple, std::size_t... I>
Variant take_winner(Tuple& results, std::size_t winner, std::index_sequence<I...>) {
    std::optional<Variant> out;
    ((winner == I ? (void)out.emplace(std::in_place_index<I>, std::move(*std::get<I>(results)))
                  : void()),
     ...);
    return std::move(*out);
}

template <typename... Ts>
Awaitable<std::variant<ValueOf<Ts>...>> first_of_in_order(RaceOrder order, Awaitable<Ts>... sides) {
    std::tuple<std::optional<ValueOf<Ts>>...> results;
    std::vector<Awaitable<void>> erased;
    erased.reserve(sizeof...(Ts));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (erased.push_back(store_into<Ts>(std::move(sides), std::get<I>(results))), ...);
    }
    (std::index_sequence_for<Ts...>{});
    const std::size_t winner = co_await race(std::move(erased), order);
    co_return take_winner<std::variant<ValueOf<Ts>...>>(results, winner,
                                                        std::index_sequence_for<Ts...>{});
}

}  // namespace detail

// Waits for whichever side finishes first, checking the sides in a random order
// each call (so neither side starves when both are always ready). The variant's
// index() tells which side won (types may repeat); void sides give Unit.
template <typename... Ts>
Awaitable<std::variant<ValueOf<Ts>...>> first_of(Awaitable<Ts>... sides) {
    static_assert(sizeof...(Ts) >= 2, "a race needs two sides");
    return detail::first_of_in_order<Ts...>(RaceOrder::random, std::move(sides)...);
}

// The same, but when several sides are ready the earliest argument wins.
template <typename... Ts>
Awaitable<std::variant<ValueOf<Ts>...>> first_of_biased(Awaitable<Ts>... sides) {
    static_assert(sizeof...(Ts) >= 2, "a race needs two sides");
    return detail::first_of_in_order<Ts...>(RaceOrder::biased, std::move(sides)...);
}

// Runs `work` unless the token is cancelled first: its value, or nothing when
// cancelled. The token is looked at first: when it is already cancelled, or
// both are ready, the token wins and `work` is cancelled.
template <typename T>
Awaitable<std::optional<ValueOf<T>>> until_cancelled(CancellationToken token, Awaitable<T> work) {
    if (token.is_cancelled()) {
        co_return std::nullopt;
    }
    auto result = co_await first_of_biased(token.cancelled(), std::move(work));
    if (result.index() == 0) {
        co_return std::nullopt;
    }
    co_return std::move(std::get<1>(result));
}

}  // namespace zolve::async
