/*
 * Turns Asio's operation_aborted error code into the cancellation exception; any other code,
 * success included, returns without throwing.
 */
#include "zolve/base/async/asio_error.hpp"

#include <boost/asio/error.hpp>

#include "zolve/base/async/awaitable.hpp"

namespace zolve::async {

void rethrow_if_cancelled(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        detail::throw_cancelled();
    }
}

}  // namespace zolve::async
