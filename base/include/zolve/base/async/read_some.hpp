#pragma once

// One read of a byte stream as our stream interfaces hand it on: what has
// arrived, or nothing once the stream ended or failed.

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "zolve/base/async/asio_error.hpp"
#include "zolve/base/async/awaitable.hpp"

namespace zolve::async {

// Waits for bytes on `stream` (an Asio stream socket) and returns those that
// came, at most the buffer's size; nothing at the end of the stream or on a
// failure of the read. A cancelled read unwinds the caller.
template <typename Stream>
Awaitable<std::optional<std::string>> read_some(Stream& stream, std::span<char> buffer) {
    boost::system::error_code error;
    const std::size_t size = co_await stream.async_read_some(
        boost::asio::buffer(buffer.data(), buffer.size()),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
    rethrow_if_cancelled(error);
    if (error) {
        co_return std::nullopt;
    }
    co_return std::string(buffer.data(), size);
}

}  // namespace zolve::async
