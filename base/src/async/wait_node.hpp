#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <memory>

#include "context_life.hpp"

namespace zolve::async::detail {

struct NotifierState;

// One pending wait on a Notifier. Exactly one party claims it (a notify, a
// cancellation, or the shutdown of its context) and then completes or destroys
// its handler.
struct WaitNode : std::enable_shared_from_this<WaitNode> {
    virtual ~WaitNode();

    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }

    // After claim(): posts the handler with `ec` to its executor, unless the
    // context is gone, in which case the handler is destroyed.
    void complete(boost::system::error_code ec);
    // After claim(): destroys the handler without running it.
    virtual void destroy_handler() = 0;

    std::atomic<bool> claimed{false};
    std::shared_ptr<ContextLife> life;
    std::weak_ptr<NotifierState> notifier;

  protected:
    // Posts the handler to its executor; called under the context's lock.
    virtual void post_handler(boost::system::error_code ec) = 0;
};

}  // namespace zolve::async::detail
