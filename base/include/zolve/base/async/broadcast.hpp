#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/counted_end.hpp"
#include "zolve/base/async/notifier.hpp"

namespace zolve::async {

// Why a broadcast receive gave no item.
struct BroadcastError {
    enum class Kind {
        lagged,  // the receiver fell behind; `missed` items are lost to it
        closed,  // every sender is gone and the receiver has read everything
    };
    Kind kind = Kind::closed;
    std::uint64_t missed = 0;

    bool is_lagged() const { return kind == Kind::lagged; }
    bool is_closed() const { return kind == Kind::closed; }
};

template <typename T>
using BroadcastResult = std::expected<T, BroadcastError>;

namespace detail {

template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    mutable std::mutex mutex;
    std::size_t capacity;
    std::deque<T> items;          // the last `capacity` items
    std::uint64_t first_seq = 0;  // sequence number of items.front()
    std::size_t senders = 0;
    std::size_t receivers = 0;
    Notifier notifier;

    std::uint64_t next_seq() const { return first_seq + items.size(); }
};

}  // namespace detail

template <typename T>
class BroadcastSender;

// One subscriber of a broadcast: it sees, in order, every item sent after it
// subscribed, unless it falls more than the capacity behind. Copies are
// independent receivers at the same position.
template <typename T>
class BroadcastReceiver {
  public:
    // The next item (a copy). A receiver that fell behind first gets one
    // `lagged` error with the number of items it lost, then goes on with the
    // oldest item still kept. `closed` once all senders are gone and it has read
    // everything. Safe in races: a cancelled receive takes nothing.
    Awaitable<BroadcastResult<T>> recv() {
        auto state = state_.shared();
        for (;;) {
            const auto epoch = state->notifier.epoch();
            ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
            if (auto result = poll(*state)) {
                co_return std::move(*result);
            }
            co_await state->notifier.wait_past(epoch);
        }
    }

    // What recv() would give at once, or nothing when it would wait.
    std::optional<BroadcastResult<T>> try_recv() { return poll(*state_); }

    // Whether every sender is gone.
    bool is_closed() const { return state_closed(*state_); }

  private:
    friend class BroadcastSender<T>;
    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
        : state_(std::move(state)), next_(next) {}
    static bool state_closed(const detail::BroadcastState<T>& state) {
        std::lock_guard lock(state.mutex);
        return state.senders == 0;
    }
    std::optional<BroadcastResult<T>> poll(detail::BroadcastState<T>& state) {
        std::lock_guard lock(state.mutex);
        if (next_ < state.first_seq) {
            const auto missed = state.first_seq - next_;
            next_ = state.first_seq;
            return BroadcastResult<T>(std::unexpect,
                                      BroadcastError{BroadcastError::Kind::lagged, missed});
        }
        if (next_ < state.next_seq()) {
            const auto index = static_cast<std::size_t>(next_ - state.first_seq);
            ++next_;
            return BroadcastResult<T>(state.items[index]);
        }
        if (state.senders == 0) {
            return BroadcastResult<T>(std::unexpect,
                                      BroadcastError{BroadcastError::Kind::closed, 0});
        }
        return std::nullopt;
    }

    detail::CountedEnd<detail::BroadcastState<T>, &detail::BroadcastState<T>::receivers, false>
        state_;
    std::uint64_t next_ = 0;
};

// A sending end of a broadcast; copies are further senders. The broadcast closes
// when the last sender is dropped.
template <typename T>
class BroadcastSender {
  public:
    explicit BroadcastSender(std::size_t capacity)
        : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}

    // Hands the item to every current receiver, dropping the oldest kept item
    // when full. Returns how many receivers there are (0 is not an error).
    std::size_t send(T item) {
        std::size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            state_->items.push_back(std::move(item));
            if (state_->items.size() > state_->capacity) {
                state_->items.pop_front();
                ++state_->first_seq;
            }
            receivers = state_->receivers;
        }
        state_->notifier.notify_all();
        return receivers;
    }

    // A new receiver that gets the items sent from now on.
    BroadcastReceiver<T> subscribe() const {
        std::uint64_t next = 0;
        {
            std::lock_guard lock(state_->mutex);
            next = state_->next_seq();
        }
        return BroadcastReceiver<T>(state_.shared(), next);
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

  private:
    detail::CountedEnd<detail::BroadcastState<T>, &detail::BroadcastState<T>::senders, true> state_;
};

// A broadcast keeping the last `capacity` items (at least one), with one sender
// and one receiver.
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
    BroadcastSender<T> sender(capacity);
    auto receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace zolve::async
