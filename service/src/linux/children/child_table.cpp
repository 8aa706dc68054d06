/*
 * Tracks every started child under one mutex: its stop sender, output ring, process group and
 * whether it was killed, keyed by child id, plus the id of the last ended child per program file
 * name. Entries are erased only in record_ended, when a newer child of the same program ends.
 */
#include "zolve/service/linux/children/child_table.hpp"

#include <utility>

namespace zolve::platform_linux {

void ChildTable::insert(platform::ChildId id, StopSender stop, std::shared_ptr<OutputRing> output,
                        int process_group) {
    std::lock_guard lock(mutex_);
    // Replaces any entry already held under the same id.
    by_id_.insert_or_assign(id, Entry{std::move(stop), std::move(output), process_group, false});
}

std::optional<StopSender> ChildTable::take_stop(platform::ChildId id) {
    std::lock_guard lock(mutex_);
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) {
        return std::nullopt;
    }
    // Leaves nullopt behind, so a second take for the same id gets nothing.
    return std::exchange(found->second.stop, std::nullopt);
}

std::vector<std::string> ChildTable::recent_output(platform::ChildId id) const {
    std::lock_guard lock(mutex_);
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) {
        return {};
    }
    return found->second.output->lines();
}

bool ChildTable::mark_exited(platform::ChildId id) {
    std::lock_guard lock(mutex_);
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) {
        return false;
    }
    // Group 0 makes kill_running and kill_all_running skip this child from now on.
    found->second.process_group = 0;
    return found->second.killed;
}

void ChildTable::record_ended(const std::string& file_name, platform::ChildId id) {
    // Declared before the lock guard so it is destroyed after the lock is released, keeping the
    // entry's destruction outside the lock.
    std::optional<Entry> forgotten;  // dropped after the lock is released
    std::lock_guard lock(mutex_);
    const auto [previous, inserted] = last_ended_.try_emplace(file_name, id);
    // The first end of a program, or the same id again, leaves nothing to forget.
    if (inserted || previous->second == id) {
        return;
    }
    const auto old = by_id_.find(previous->second);
    if (old != by_id_.end()) {
        forgotten.emplace(std::move(old->second));
        by_id_.erase(old);
    }
    previous->second = id;
}

}  // namespace zolve::platform_linux
