#pragma once

// The bytes of unfinished request lines that the service holds over all
// clients. Each client may hold up to a whole line, but many clients of one
// user together must not make the service hold hundreds of megabytes; and
// what they held is handed back to the system once it is freed, so the
// service does not stay large after they have gone.

#include <atomic>
#include <cstddef>
#include <memory>

namespace zolve::service {

class LineBudget {
  public:
    explicit LineBudget(std::size_t limit) : limit_(limit) {}

    // One client's share; gives it back when destroyed. Destroy it after the
    // buffer it accounts for, so that the memory is free when it is handed
    // back.
    class Hold {
      public:
        explicit Hold(std::shared_ptr<LineBudget> budget) : budget_(std::move(budget)) {}
        ~Hold() { budget_->change(held_, 0); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Makes the share `bytes`; false (the share unchanged) when that
        // would take the total over the limit.
        bool set(std::size_t bytes) {
            if (!budget_->change(held_, bytes)) {
                return false;
            }
            held_ = bytes;
            return true;
        }
        std::size_t limit() const { return budget_->limit(); }

      private:
        std::shared_ptr<LineBudget> budget_;
        std::size_t held_ = 0;
    };

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_.load(); }

  private:
    bool change(std::size_t from, std::size_t to);

    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// Returns the free pages of the process's heaps to the system. The allocator
// keeps what freed buffers took (the more so with many threads), and the
// service lives long.
void hand_freed_memory_back();

// For the program's start, before any thread: a large buffer (a client's
// long request line) gets pages of its own, which go back to the system when
// it is freed. Left alone, glibc raises its thresholds after the first such
// buffer is freed, and later ones stay in its per-thread heaps, whose tops
// no trim reaches.
void hand_large_buffers_back();

}  // namespace zolve::service
