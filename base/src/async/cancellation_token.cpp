/*
 * Tokens copied from one another share a TokenState. cancel sets its flag once, wakes the
 * coroutines waiting in cancelled() through the state's Notifier, then cancels each child still
 * alive. A child holds its parent by shared_ptr, but the parent lists it only by weak_ptr, so a
 * parent never keeps its children alive. A child made after its parent was cancelled starts
 * cancelled.
 */
#include "zolve/base/async/cancellation_token.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

namespace detail {

struct TokenState {
    // Runs when the child's last token goes, when its weak_ptr can no longer lock, so the parent
    // finds the entry by raw pointer.
    ~TokenState() {
        if (parent) {
            std::lock_guard lock(parent->mutex);
            std::erase_if(parent->children,
                          [this](const auto& child) { return child.first == this; });
        }
    }

    void cancel() {
        std::vector<std::shared_ptr<TokenState>> children_to_cancel;
        {
            std::lock_guard lock(mutex);
            // The exchange under the lock means only the first cancel collects the children; later
            // calls return here.
            if (cancelled.exchange(true, std::memory_order_acq_rel)) {
                return;
            }
            for (auto& [raw, weak] : children) {
                if (auto child = weak.lock()) {
                    children_to_cancel.push_back(std::move(child));
                }
            }
            children.clear();
        }
        // Outside the lock: a child's cancel takes its own mutex, and a child dying here would
        // take this one in its destructor.
        notifier.notify_all();
        for (auto& child : children_to_cancel) {
            child->cancel();
        }
    }

    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<TokenState> parent;
    // Children remove themselves when they die, so a long-lived parent does not
    // collect the tokens of every attempt it ever started.
    std::vector<std::pair<TokenState*, std::weak_ptr<TokenState>>> children;
    Notifier notifier;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::TokenState> state)
    : state_(std::move(state)) {}

void CancellationToken::cancel() const {
    state_->cancel();
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load(std::memory_order_acquire);
}

CancellationToken CancellationToken::child() const {
    auto child = std::make_shared<detail::TokenState>();
    child->parent = state_;
    bool parent_cancelled = false;
    {
        // The check and the registration share the parent's lock, so a concurrent cancel either
        // finds this child or left the flag set for it.
        std::lock_guard lock(state_->mutex);
        parent_cancelled = state_->cancelled.load(std::memory_order_acquire);
        if (!parent_cancelled) {
            state_->children.emplace_back(child.get(), child);
        }
    }
    if (parent_cancelled) {
        child->cancelled.store(true, std::memory_order_release);
    }
    return CancellationToken(std::move(child));
}

Awaitable<void> CancellationToken::cancelled() const {
    // The copy keeps the state alive in the coroutine frame even if the token goes first.
    auto state = state_;
    auto ready = [&state] {
        return state->cancelled.load(std::memory_order_acquire);
    };
    co_await state->notifier.wait_until(ready);
}

}  // namespace zolve::async
