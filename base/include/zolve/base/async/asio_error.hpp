#pragma once

// How every coroutine of ours takes the error of an Asio operation: as a
// value, never by catching. Complete the operation with
// `asio::redirect_error(asio::use_awaitable, error)` and call
// rethrow_if_cancelled(error) right after the await:
//
//     boost::system::error_code error;
//     const std::size_t got = co_await socket.async_read_some(
//         asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
//     async::rethrow_if_cancelled(error);
//     if (error) { ...a real failure, handled here... }
//
// A cancelled operation (a task abort, a lost race) then still unwinds the
// coroutine the way every other await does, and only real failures reach the
// code after it.

#include <boost/system/error_code.hpp>

namespace zolve::async {

// Throws the cancellation exception when `error` is operation_aborted; does
// nothing for any other value, success included.
void rethrow_if_cancelled(const boost::system::error_code& error);

}  // namespace zolve::async
