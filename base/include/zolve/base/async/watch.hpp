#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/counted_end.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

namespace detail {

template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    mutable std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    Notifier notifier;
};

}  // namespace detail

template <typename T>
class WatchSender;

// The receiving end of a watch: the latest value and a wait for the next change.
// Copies are independent receivers that start from the copied one's position.
template <typename T>
class WatchReceiver {
  public:
    // A copy of the current value (does not mark it seen).
    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // A copy of the current value, marking it seen.
    T borrow_and_mark_seen() {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
        return state_->value;
    }

    // Whether a value was sent that this receiver has not seen yet.
    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != seen_;
    }

    // Waits for a value this receiver has not seen and marks it seen: true; false
    // when the sender is gone and nothing new is left. Safe in races: a
    // cancelled wait marks nothing.
    Awaitable<bool> changed() {
        auto state = state_.shared();
        for (;;) {
            const auto epoch = state->notifier.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            {
                std::lock_guard lock(state->mutex);
                if (state->version != seen_) {
                    seen_ = state->version;
                    co_return true;
                }
                if (!state->sender_alive) {
                    co_return false;
                }
            }
            co_await state->notifier.wait_past(epoch);
        }
    }

    // Waits until the value satisfies `accept(const T&)`, checking the current
    // value first, and gives that value (marked seen); nothing when the sender
    // is gone before such a value came.
    template <typename Accept>
    Awaitable<std::optional<T>> wait_for(Accept accept) {
        auto state = state_.shared();
        for (;;) {
            const auto epoch = state->notifier.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            {
                std::lock_guard lock(state->mutex);
                seen_ = state->version;
                if (accept(std::as_const(state->value))) {
                    co_return state->value;
                }
                if (!state->sender_alive) {
                    co_return std::nullopt;
                }
            }
            co_await state->notifier.wait_past(epoch);
        }
    }

    // Whether the sender is gone.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->sender_alive;
    }

  private:
    friend class WatchSender<T>;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}

    detail::CountedEnd<detail::WatchState<T>, &detail::WatchState<T>::receivers, false> state_;
    std::uint64_t seen_ = 0;
};

// The sending end of a watch. Move-only; dropping it closes the watch.
template <typename T>
class WatchSender {
  public:
    explicit WatchSender(T initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&& other) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { close(); }

    // Stores the value. Receivers wake only when it differs from the current
    // one (by operator== where T has it; any send counts as a change otherwise).
    // Returns whether it was a change. Stored also when nobody receives.
    bool send(T value) {
        {
            std::lock_guard lock(state_->mutex);
            if constexpr (std::equality_comparable<T>) {
                if (state_->value == value) {
                    return false;
                }
            }
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->notifier.notify_all();
        return true;
    }

    // Changes the value in place under the watch's lock; `modify(T&)` returns
    // whether it changed anything, and only then are receivers woken.
    template <typename F>
    bool send_if_modified(F&& modify) {
        {
            std::lock_guard lock(state_->mutex);
            if (!std::forward<F>(modify)(state_->value)) {
                return false;
            }
            ++state_->version;
        }
        state_->notifier.notify_all();
        return true;
    }

    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // A new receiver that has seen the current value.
    WatchReceiver<T> subscribe() const {
        std::uint64_t version = 0;
        {
            std::lock_guard lock(state_->mutex);
            version = state_->version;
        }
        return WatchReceiver<T>(state_, version);
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

  private:
    void close() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->notifier.notify_all();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

// A watch channel holding `initial`; the receiver has seen it.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    WatchSender<T> sender(std::move(initial));
    auto receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace zolve::async
