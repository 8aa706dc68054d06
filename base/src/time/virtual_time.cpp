/*
 * Runs a manual clock for tests: time moves only when advance_to is called. sleep_until parks a
 * coroutine in sleepers_, keyed by deadline and then by a rising sequence, until an advance
 * reaches that deadline. advance_to takes and erases the due entries under mutex_, then sets each
 * one's fired flag and notifies it outside the lock. Wall time is an offset plus the virtual time
 * elapsed since start_, so set_wall_ms shifts the offset and leaves virtual time alone.
 */
#include "zolve/base/time/virtual_time.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "zolve/base/async/notifier.hpp"

namespace zolve::time {

// fired is the condition the waiter tests; it is stored with release and loaded with acquire.
struct VirtualTime::Sleeper {
    std::atomic<bool> fired{false};
    async::Notifier notifier;
};

namespace {

std::int64_t to_ms(Duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

}  // namespace

VirtualTime::VirtualTime(std::uint64_t wall_start_ms)
    : wall_offset_ms_(static_cast<std::int64_t>(wall_start_ms)) {}

VirtualTime::~VirtualTime() = default;

Instant VirtualTime::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::uint64_t VirtualTime::wall_ms() const {
    std::lock_guard lock(mutex_);
    // Example: with a start of 1000 and 250 ms advanced, this gives 1250.
    const std::int64_t wall = wall_offset_ms_ + to_ms(now_ - start_);
    return wall < 0 ? 0 : static_cast<std::uint64_t>(wall);
}

void VirtualTime::set_wall_ms(std::uint64_t wall_ms) {
    std::lock_guard lock(mutex_);
    // Solved so that wall_ms returns the given value right now: after 250 ms of virtual time,
    // setting 5000 stores an offset of 4750.
    wall_offset_ms_ = static_cast<std::int64_t>(wall_ms) - to_ms(now_ - start_);
}

std::optional<Instant> VirtualTime::next_deadline() const {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty()) {
        return std::nullopt;
    }
    // Keys sort by deadline first, so the first entry holds the earliest deadline.
    return sleepers_.begin()->first.first;
}

std::size_t VirtualTime::sleeper_count() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

void VirtualTime::advance_to(Instant target) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
        std::lock_guard lock(mutex_);
        // Time never goes back: a target in the past leaves now_ unchanged, but anything already
        // due still wakes.
        now_ = std::max(now_, target);
        // UINT64_MAX as the sequence puts every sleeper whose deadline equals now_ inside the
        // bound.
        auto end = sleepers_.upper_bound({now_, UINT64_MAX});
        for (auto it = sleepers_.begin(); it != end; ++it) {
            due.push_back(it->second);
        }
        sleepers_.erase(sleepers_.begin(), end);
    }
    // In deadline order, then start order: the wake-ups are posted in this order.
    for (auto& sleeper : due) {
        sleeper->fired.store(true, std::memory_order_release);
        sleeper->notifier.notify_all();
    }
}

// Erasing a key that advance_to already removed does nothing, so this also runs after a normal
// wake-up.
void VirtualTime::remove(std::uint64_t sequence, Instant deadline) {
    std::lock_guard lock(mutex_);
    sleepers_.erase({deadline, sequence});
}

async::Awaitable<void> VirtualTime::sleep_until(Instant deadline) {
    std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(mutex_);
        if (deadline <= now_) {
            sleeper.reset();
        } else {
            // The sequence keeps equal deadlines distinct and orders them by when they started.
            sequence = next_sequence_++;
            sleepers_.emplace(std::make_pair(deadline, sequence), sleeper);
        }
    }
    if (!sleeper) {
        co_return;
    }
    // A cancelled sleep unwinds through here and leaves the queue.
    struct Unregister {
        VirtualTime* time;
        std::uint64_t sequence;
        Instant deadline;
        ~Unregister() { time->remove(sequence, deadline); }
    } unregister{this, sequence, deadline};
    auto ready = [&sleeper] {
        return sleeper->fired.load(std::memory_order_acquire);
    };
    co_await sleeper->notifier.wait_until(ready);
}

}  // namespace zolve::time
