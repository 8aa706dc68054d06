#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zolve/base/time/time_source.hpp"

namespace zolve::time {

// A time source for tests: time stands still until it is moved. Sleepers wake in
// deadline order, those with equal deadlines in the order they began sleeping.
// Usually driven by async::TestRuntime, which moves the time to the next deadline
// whenever nothing else can run; advance() moves it by hand. The wall clock moves
// with it and can be set.
class VirtualTime final : public TimeSource {
  public:
    // Wall time at the start: 2025-01-01T00:00:00Z unless given.
    static constexpr std::uint64_t kDefaultWallStartMs = 1'735'689'600'000;

    explicit VirtualTime(std::uint64_t wall_start_ms = kDefaultWallStartMs);
    ~VirtualTime() override;

    Instant now() const override;
    std::uint64_t wall_ms() const override;
    async::Awaitable<void> sleep_until(Instant deadline) override;

    // Sets the wall clock (it then moves on with virtual time); monotonic time
    // is untouched. For tests of clock jumps.
    void set_wall_ms(std::uint64_t wall_ms);

    // The earliest deadline of a sleeper, if any.
    std::optional<Instant> next_deadline() const;
    std::size_t sleeper_count() const;

    // Moves time to `target` (never backwards) and wakes every sleeper due by
    // then, in order. Woken sleepers resume on their executors afterwards; use
    // TestRuntime::advance to let them run between deadlines.
    void advance_to(Instant target);
    void advance(Duration span) { advance_to(now() + span); }

    // The instant the source started at.
    Instant start() const { return start_; }

  private:
    struct Sleeper;
    void remove(std::uint64_t sequence, Instant deadline);

    mutable std::mutex mutex_;
    const Instant start_{};
    Instant now_{};
    std::int64_t wall_offset_ms_ = 0;  // wall_ms() - (now_ - start_) in ms
    std::uint64_t next_sequence_ = 0;
    std::map<std::pair<Instant, std::uint64_t>, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace zolve::time
