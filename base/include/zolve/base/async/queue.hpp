#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/counted_end.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

namespace detail {

// Asio's concurrent_channel has no unbounded mode, hence this small queue.
template <typename T>
struct QueueState {
    mutable std::mutex mutex;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
    Notifier notifier;
    // Items a sender may queue before send_when_room waits; 0: no limit.
    std::size_t capacity = 0;
    Notifier room;  // raised when an item leaves or the receiver goes
};

}  // namespace detail

template <typename T>
class QueueReceiver;

// A sending end of a multi-producer queue; copies are further senders. The
// queue closes when the last sender is dropped.
template <typename T>
class QueueSender {
  public:
    // Appends the item, past the capacity of a bounded queue too; false (and
    // the item is dropped) when the receiver is gone.
    bool send(T item) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->items.push_back(std::move(item));
        }
        state_->notifier.notify_all();
        return true;
    }

    // Appends the item once the queue holds fewer than its capacity, waiting
    // meanwhile; false (and the item is dropped) when the receiver is gone.
    // A cancelled wait sends nothing.
    Awaitable<bool> send_when_room(T item) {
        auto state = state_.shared();
        for (;;) {
            const auto epoch = state->room.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            {
                std::lock_guard lock(state->mutex);
                if (!state->receiver_alive) {
                    co_return false;
                }
                if (state->capacity == 0 || state->items.size() < state->capacity) {
                    state->items.push_back(std::move(item));
                    break;
                }
            }
            co_await state->room.wait_past(epoch);
        }
        state->notifier.notify_all();
        co_return true;
    }

    // Whether the receiver is gone.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

  private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_queue();
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(std::size_t capacity);
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    detail::CountedEnd<detail::QueueState<T>, &detail::QueueState<T>::senders, true> state_;
};

// The single receiving end. take() moves the live end out and leaves this one
// closed, so a receiving end handed around can be taken once: a second take
// gets an end that is already closed. A default-made receiver is closed too.
template <typename T>
class QueueReceiver {
  public:
    QueueReceiver() = default;
    QueueReceiver(QueueReceiver&& other) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() { release(); }

    // The live receiving end; this one is left closed.
    QueueReceiver take() { return QueueReceiver(std::move(*this)); }

    // The next item in send order; nothing once the queue is closed (all senders
    // gone, or this end taken) and drained. Safe in races: a cancelled receive
    // takes nothing.
    Awaitable<std::optional<T>> recv() {
        auto state = state_;
        if (!state) {
            co_return std::nullopt;
        }
        for (;;) {
            const auto epoch = state->notifier.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            {
                std::unique_lock lock(state->mutex);
                if (!state->items.empty()) {
                    std::optional<T> item(std::move(state->items.front()));
                    state->items.pop_front();
                    lock.unlock();
                    if (state->capacity != 0) {
                        state->room.notify_all();
                    }
                    co_return item;
                }
                if (state->senders == 0) {
                    co_return std::nullopt;
                }
            }
            co_await state->notifier.wait_past(epoch);
        }
    }

    // The next item if one is waiting.
    std::optional<T> try_recv() {
        if (!state_) {
            return std::nullopt;
        }
        std::optional<T> item;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) {
                return std::nullopt;
            }
            item.emplace(std::move(state_->items.front()));
            state_->items.pop_front();
        }
        if (state_->capacity != 0) {
            state_->room.notify_all();
        }
        return item;
    }

    // Whether nothing more can arrive: no sender is left (or this end was taken)
    // and nothing is waiting.
    bool is_closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->items.empty();
    }

  private:
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> unbounded_queue();
    template <typename U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> bounded_queue(std::size_t capacity);
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state)
        : state_(std::move(state)) {}
    void release() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_->room.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// An unbounded queue with one sender and its receiving end.
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> unbounded_queue() {
    auto state = std::make_shared<detail::QueueState<T>>();
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

// A queue whose senders wait in send_when_room while `capacity` items (at
// least one) are waiting: a receiver that stops taking holds its senders back
// instead of letting the queue grow.
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace zolve::async
