#include "zolve/base/async/notifier.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "wait_node.hpp"

namespace zolve::async {

namespace detail {

struct NotifierState {
    mutable std::mutex mutex;
    std::uint64_t epoch = 0;
    std::vector<std::shared_ptr<WaitNode>> waiters;

    void remove(const WaitNode* node) {
        std::lock_guard lock(mutex);
        std::erase_if(waiters, [node](const auto& waiter) { return waiter.get() == node; });
    }
};

namespace {

class LifeService final : public boost::asio::execution_context::service {
  public:
    using key_type = LifeService;
    static inline boost::asio::execution_context::id id;

    explicit LifeService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context),
          life_(std::make_shared<ContextLife>()) {}

    const std::shared_ptr<ContextLife>& life() const { return life_; }

  private:
    void shutdown() override {
        std::vector<std::shared_ptr<WaitNode>> nodes;
        {
            std::lock_guard lock(life_->mutex);
            life_->open = false;
            for (WaitNode* node : life_->pending) {
                if (auto owned = node->weak_from_this().lock()) {
                    nodes.push_back(std::move(owned));
                }
            }
            life_->pending.clear();
        }
        // Destroying a handler destroys its coroutine, whose destructors may
        // notify again: no lock is held here.
        for (auto& node : nodes) {
            if (node->claim()) {
                if (auto notifier = node->notifier.lock()) {
                    notifier->remove(node.get());
                }
                node->destroy_handler();
            }
        }
    }

    std::shared_ptr<ContextLife> life_;
};

// Ends the wait when the waiting coroutine is cancelled (any cancellation type).
struct CancelHook {
    std::weak_ptr<WaitNode> node;

    void operator()(boost::asio::cancellation_type_t) const {
        auto owned = node.lock();
        if (!owned || !owned->claim()) {
            return;
        }
        if (auto notifier = owned->notifier.lock()) {
            notifier->remove(owned.get());
        }
        owned->complete(boost::asio::error::operation_aborted);
    }
};

template <typename Handler>
class HandlerNode final : public WaitNode {
  public:
    explicit HandlerNode(Handler handler) : handler_(std::move(handler)) {}

    void destroy_handler() override { handler_.reset(); }

  private:
    void post_handler(boost::system::error_code ec) override {
        auto executor = boost::asio::get_associated_executor(*handler_);
        boost::asio::post(executor, [pending = std::move(*handler_), ec]() mutable {
            // The hook lives in the coroutine's cancellation slot; clear it on the
            // coroutine's own strand before resuming it.
            boost::asio::get_associated_cancellation_slot(pending).clear();
            std::move(pending)(ec);
        });
        handler_.reset();
    }

    std::optional<Handler> handler_;
};

template <typename Handler>
void start_wait(const std::shared_ptr<NotifierState>& state, std::uint64_t seen, Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    // Taken before the node is published: a notify on another thread may take
    // the handler away at once.
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto node = std::make_shared<HandlerNode<Handler>>(std::move(handler));
    node->life = context_life(context);
    node->notifier = state;
    bool open = false;
    {
        std::lock_guard lock(node->life->mutex);
        open = node->life->open;
        if (open) {
            node->life->pending.insert(node.get());
        }
    }
    if (!open) {
        node->claim();
        node->destroy_handler();
        return;
    }
    {
        std::unique_lock lock(state->mutex);
        if (state->epoch == seen) {
            state->waiters.push_back(node);
        } else {
            lock.unlock();
            node->claim();
            node->complete({});
            return;
        }
    }
    if (slot.is_connected()) {
        slot.template emplace<CancelHook>(CancelHook{node});
    }
}

}  // namespace

std::shared_ptr<ContextLife> context_life(boost::asio::execution_context& context) {
    return boost::asio::use_service<LifeService>(context).life();
}

WaitNode::~WaitNode() {
    if (life) {
        std::lock_guard lock(life->mutex);
        life->pending.erase(this);
    }
}

void WaitNode::complete(boost::system::error_code ec) {
    {
        // Posting under the lock keeps the context from shutting down meanwhile.
        std::lock_guard lock(life->mutex);
        life->pending.erase(this);
        if (life->open) {
            post_handler(ec);
            return;
        }
    }
    // The context is gone; the coroutine dies with its handler (outside the lock,
    // since its destructors may notify).
    destroy_handler();
}

}  // namespace detail

struct Notifier::State : detail::NotifierState {};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::~Notifier() = default;

std::uint64_t Notifier::epoch() const {
    std::lock_guard lock(state_->mutex);
    return state_->epoch;
}

void Notifier::notify_all() {
    std::vector<std::shared_ptr<detail::WaitNode>> woken;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->epoch;
        woken.swap(state_->waiters);
    }
    for (auto& node : woken) {
        if (node->claim()) {
            node->complete({});
        }
    }
}

Awaitable<void> Notifier::wait_past(std::uint64_t seen) {
    std::shared_ptr<detail::NotifierState> state = state_;
    if (epoch() != seen) {
        co_return;
    }
    // A named initiation, not a temporary in the co_await: g++ 12 destroys such
    // temporaries twice when the await throws (as a cancelled wait does).
    auto initiation = [state, seen](auto handler) {
        detail::start_wait(state, seen, std::move(handler));
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        initiation, boost::asio::use_awaitable);
}

std::size_t Notifier::waiter_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

}  // namespace zolve::async
