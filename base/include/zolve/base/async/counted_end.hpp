#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zolve::async::detail {

// A shared reference to a channel's state that is counted in one of the state's
// fields (its senders or its receivers): copies count as further ends. With
// `notify_on_release` the channel's waiters are woken when an end goes, so that
// they see the channel close. The state has `mutex` and `notifier`.
template <typename State, std::size_t State::*count, bool notify_on_release>
class CountedEnd {
  public:
    CountedEnd() = default;
    explicit CountedEnd(std::shared_ptr<State> state) : state_(std::move(state)) { add(); }
    CountedEnd(const CountedEnd& other) : state_(other.state_) { add(); }
    CountedEnd(CountedEnd&& other) noexcept = default;
    CountedEnd& operator=(const CountedEnd& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            add();
        }
        return *this;
    }
    CountedEnd& operator=(CountedEnd&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~CountedEnd() { release(); }

    State& operator*() const { return *state_; }
    State* operator->() const { return state_.get(); }
    const std::shared_ptr<State>& shared() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    void add() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++((*state_).*count);
        }
    }
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            --((*state_).*count);
        }
        if constexpr (notify_on_release) {
            state_->notifier.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

}  // namespace zolve::async::detail
