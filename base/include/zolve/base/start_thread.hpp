#pragma once

// Starting a thread of our own without an exception: std::thread throws
// std::system_error when the system gives no more threads.

#include <system_error>
#include <thread>
#include <utility>

#include "zolve/base/result.hpp"

namespace zolve {

// A thread running `body`, or the system's reason it could not start one.
template <typename Body>
Result<std::thread> start_thread(Body body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return fail(std::string(error.what()));
    }
}

}  // namespace zolve
