#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

namespace detail {

template <typename T>
struct OneShotState {
    mutable std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;  // sent or dropped
    bool receiver_alive = true;
    Notifier notifier;
};

}  // namespace detail

template <typename T>
class OneShotReceiver;

// The sending end of a one-shot channel: one value, once. Dropping it unsent
// tells the receiver that no value will come. Move-only.
template <typename T>
class OneShotSender {
  public:
    OneShotSender(OneShotSender&& other) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { release(); }

    // Delivers the value; false when the receiver is gone or a value was already
    // sent (the value is then dropped).
    bool send(T value) {
        if (!state_) {
            return false;
        }
        bool delivered = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_alive) {
                state_->value.emplace(std::move(value));
                delivered = true;
            }
            state_->sender_done = true;
        }
        state_->notifier.notify_all();
        state_.reset();
        return delivered;
    }

    // Whether the receiver is gone (a send would be dropped).
    bool is_closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

  private:
    template <typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_done = true;
        }
        state_->notifier.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving end of a one-shot channel. Move-only.
template <typename T>
class OneShotReceiver {
  public:
    OneShotReceiver(OneShotReceiver&& other) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() { release(); }

    // The value; nothing when the sender was dropped without sending (or the
    // value was already taken). Safe in races: a cancelled receive takes nothing.
    Awaitable<std::optional<T>> receive() {
        auto state = state_;
        if (!state) {
            co_return std::nullopt;
        }
        for (;;) {
            const auto epoch = state->notifier.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            {
                std::lock_guard lock(state->mutex);
                if (state->sender_done) {
                    std::optional<T> value = std::move(state->value);
                    state->value.reset();
                    co_return value;
                }
            }
            co_await state->notifier.wait_past(epoch);
        }
    }

    // The value if it has arrived (taking it).
    std::optional<T> try_receive() {
        if (!state_) {
            return std::nullopt;
        }
        std::lock_guard lock(state_->mutex);
        std::optional<T> value = std::move(state_->value);
        state_->value.reset();
        return value;
    }

    // Whether the sender has sent or is gone (receive() would not wait).
    bool is_ready() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return state_->sender_done;
    }

  private:
    template <typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    void release() {
        if (!state_) {
            return;
        }
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped = std::move(state_->value);
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// A one-shot channel: its sending and receiving ends.
template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zolve::async
