#pragma once

// Scripted answers for the fakes: queued one-time answers first, then the
// standing default. Each answer can come after a delay on the fake's time
// source, so a test on virtual time sees a wait that really lasts.

#include <deque>
#include <mutex>
#include <utility>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"

namespace zolve::service::fakes {

template <typename T>
struct Answer {
    T value;
    time::Duration delay{};
};

template <typename T>
class Script {
  public:
    explicit Script(T default_value) : default_{std::move(default_value), {}} {}

    // Answers the next call with `value` (after `delay`), once.
    void push(T value, time::Duration delay = {}) {
        std::lock_guard lock(mutex_);
        queued_.push_back({std::move(value), delay});
    }
    // Answers every call for which nothing is queued.
    void set_default(T value, time::Duration delay = {}) {
        std::lock_guard lock(mutex_);
        default_ = {std::move(value), delay};
    }
    Answer<T> next() {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            return default_;
        }
        auto answer = std::move(queued_.front());
        queued_.pop_front();
        return answer;
    }

  private:
    std::mutex mutex_;
    std::deque<Answer<T>> queued_;
    Answer<T> default_;
};

// Takes the next answer and waits its delay.
template <typename T>
async::Awaitable<T> answer_after_delay(Script<T>& script, time::TimeSource& time) {
    auto answer = script.next();
    if (answer.delay > time::Duration::zero()) {
        co_await time.sleep_for(answer.delay);
    }
    co_return std::move(answer.value);
}

}  // namespace zolve::service::fakes
