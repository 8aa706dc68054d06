/*
 * A mutex-guarded deque of at most kCapacity lines: push drops the oldest before adding, and lines
 * copies them under the same lock.
 */
#include "zolve/service/linux/children/output_ring.hpp"

#include <utility>

namespace zolve::platform_linux {

void OutputRing::push(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kCapacity) {
        lines_.pop_front();
    }
    lines_.push_back(std::move(line));
}

std::vector<std::string> OutputRing::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

}  // namespace zolve::platform_linux
