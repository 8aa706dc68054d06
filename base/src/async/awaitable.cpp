/*
 * Cancellation is a boost::system::system_error carrying operation_aborted: throw_cancelled raises
 * it, and is_cancellation recognises it inside an exception_ptr.
 */
#include "zolve/base/async/awaitable.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace zolve::async {

namespace detail {

void throw_cancelled() {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace detail

bool is_cancellation(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    // Rethrowing is the only way to look inside an exception_ptr; rethrowing a null one is
    // undefined, hence the check above.
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace zolve::async
