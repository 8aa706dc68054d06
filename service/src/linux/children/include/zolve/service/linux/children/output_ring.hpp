#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zolve::platform_linux {

// A child's most recent output lines, both streams in arrival order, for the
// controller's error messages.
class OutputRing {
  public:
    static constexpr std::size_t kCapacity = 200;

    // Adds a line, dropping the oldest when full.
    void push(std::string line);
    // The lines held, oldest first.
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace zolve::platform_linux
