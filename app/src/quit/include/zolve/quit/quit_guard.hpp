#pragma once

#include <atomic>
#include <memory>

namespace zolve::quit {

// The once-only flag of the quit sequence: false at start, true from the
// moment the sequence starts, never false again. Copies share one flag, so
// the value kept in the application state and the one the sequence holds are
// the same.
class QuitGuard {
  public:
    // Sets the flag; true only for the one caller that set it first.
    bool begin() { return !flag_->exchange(true, std::memory_order_acq_rel); }
    bool quitting() const { return flag_->load(std::memory_order_acquire); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zolve::quit
