#pragma once

// The light core of the async kit: the coroutine type and executor every
// module uses. Only <boost/asio/awaitable.hpp> and a few small headers are
// pulled in here; the heavy parts of Asio stay in the kit's .cpp files.
//
// The kit: runtime.hpp (Runtime), test_runtime.hpp (TestRuntime, virtual time),
// task.hpp (spawn, TaskHandle), blocking.hpp (spawn_blocking), watch.hpp,
// broadcast.hpp, queue.hpp, oneshot.hpp, cancellation_token.hpp, select.hpp
// (first_of, until_cancelled), notifier.hpp; time in zolve/base/time/.
// Start coroutines with spawn(): each task gets a strand of its own, which the
// kit's waits and races rely on.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <type_traits>
#include <variant>

// Two g++ 12 coroutine bugs that every coroutine of ours must avoid:
// - A co_await whose result is used directly in an `if` or `while` condition
//   (`while (co_await rx.changed())`) resumes a finished frame. Put the result in
//   a variable first: `const bool changed = co_await rx.changed();`.
// - A lambda or a brace-initialised aggregate made inside a co_await expression
//   is destroyed twice when the await throws, as every await does when its task
//   is aborted. Name it first: `auto call = [fd] { ... };
//   co_await spawn_blocking(std::move(call));`.

namespace zolve::async {

// A coroutine of the runtime (the same type as boost::asio::awaitable<T>).
template <typename T = void>
using Awaitable = boost::asio::awaitable<T>;

// The executor a coroutine runs on; inside a coroutine:
// `Executor ex = co_await boost::asio::this_coro::executor;`
using Executor = boost::asio::any_io_executor;

// Stands for "no value" where a void result must be stored or returned.
using Unit = std::monostate;

// T, or Unit for void: the value type of results that hold an awaitable's outcome.
template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, Unit, T>;

namespace detail {

// Throws the exception an aborted Asio operation throws (operation_aborted):
// the way a cancelled coroutine unwinds.
[[noreturn]] void throw_cancelled();

inline bool stop_requested(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace detail

// Whether an exception is the cancellation of an operation (a task abort or a
// lost race), as opposed to a real failure.
bool is_cancellation(const std::exception_ptr& error);

}  // namespace zolve::async

// Ends the current coroutine (throws the cancellation exception) when it has been
// asked to stop. Receives call this right before they take an item, so a receive
// that lost a race never consumes anything.
#define ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED()                            \
    do {                                                                 \
        const ::boost::asio::cancellation_state zolve_async_state =      \
            co_await ::boost::asio::this_coro::cancellation_state;       \
        if (::zolve::async::detail::stop_requested(zolve_async_state)) { \
            ::zolve::async::detail::throw_cancelled();                   \
        }                                                                \
    } while (false)
