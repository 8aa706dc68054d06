#pragma once

// One ordered record of the platform calls that every fake of a test writes
// to, so a test can check the order across interfaces (routes before
// children, the leak guard first, ...).

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zolve::service::fakes {

class CallLog {
  public:
    void add(std::string call);
    std::vector<std::string> calls() const;
    void clear();

    // How many calls start with `prefix`.
    std::size_t count(std::string_view prefix) const;
    // The calls that start with one of `prefixes`, in order.
    std::vector<std::string> matching(std::vector<std::string_view> prefixes) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace zolve::service::fakes
