#pragma once

#include <boost/asio/execution_context.hpp>
#include <cstddef>

namespace zolve::async::detail {

// Gives the context's blocking pool `threads` threads; only before first use.
void configure_blocking_pool(boost::asio::execution_context& context, std::size_t threads);

// Blocking jobs queued or running for the context (the test runtime does not
// move virtual time while one runs).
std::size_t blocking_jobs_in_flight(boost::asio::execution_context& context);

}  // namespace zolve::async::detail
