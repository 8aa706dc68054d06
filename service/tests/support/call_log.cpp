/*
 * Records fake calls as strings, in order, under one mutex; each reader returns a copy, so tests
 * can read while other threads keep adding.
 */
#include "zolve/service/fakes/call_log.hpp"

#include <algorithm>

namespace zolve::service::fakes {

void CallLog::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Counts by prefix, so "stop_child" matches "stop_child 3".
std::size_t CallLog::count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [&](const std::string& call) { return call.starts_with(prefix); }));
}

// Keeps the calls in their order and lists each call once, however many prefixes it matches; an
// empty prefix list gives nothing.
std::vector<std::string> CallLog::matching(std::vector<std::string_view> prefixes) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) {
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](std::string_view prefix) { return call.starts_with(prefix); })) {
            out.push_back(call);
        }
    }
    return out;
}

}  // namespace zolve::service::fakes
