#pragma once

#include <boost/asio/execution_context.hpp>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace zolve::async::detail {

struct WaitNode;

// What the kit knows about one execution context: whether it still accepts
// work, and which waits are pending in it. Shared so that a channel or task
// handle outliving the context can still ask. When the context shuts down, its
// pending waits are destroyed (with the coroutines they hold) and nothing is
// posted into it any more.
struct ContextLife {
    std::mutex mutex;
    bool open = true;
    std::unordered_set<WaitNode*> pending;
};

std::shared_ptr<ContextLife> context_life(boost::asio::execution_context& context);

}  // namespace zolve::async::detail
