#include "zolve/service/request_server/line_budget.hpp"

#include <malloc.h>

namespace zolve::service {

namespace {

// A share that shrinks by this much freed a buffer worth handing back.
constexpr std::size_t kHandBackAfter = 256 * 1024;
// glibc's own starting value, kept fixed.
constexpr int kOwnPagesFrom = 128 * 1024;

}  // namespace

bool LineBudget::change(std::size_t from, std::size_t to) {
    if (to <= from) {
        held_.fetch_sub(from - to);
        if (from - to >= kHandBackAfter) {
            hand_freed_memory_back();
        }
        return true;
    }
    const std::size_t more = to - from;
    std::size_t now = held_.load();
    do {
        if (now + more > limit_) {
            return false;
        }
    } while (!held_.compare_exchange_weak(now, now + more));
    return true;
}

void hand_freed_memory_back() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void hand_large_buffers_back() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
    mallopt(M_TRIM_THRESHOLD, kOwnPagesFrom);
#endif
}

}  // namespace zolve::service
