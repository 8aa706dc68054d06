#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/service/linux/children/output_ring.hpp"
#include "zolve/service/platform/child_records.hpp"

namespace zolve::platform_linux {

// A stop request carries the sender of its acknowledgement.
using StopAck = async::OneShotSender<async::Unit>;
using StopSender = async::OneShotSender<StopAck>;

// Every started child, running or ended. An ended child stays until the next
// child of the same program ends, so its output can still be read. The lock
// is taken inside the controller's and is never held across an await.
class ChildTable {
  public:
    void insert(platform::ChildId id, StopSender stop, std::shared_ptr<OutputRing> output,
                int process_group);

    // Takes the stop sender; nothing for an unknown id or a stop already taken.
    std::optional<StopSender> take_stop(platform::ChildId id);

    std::vector<std::string> recent_output(platform::ChildId id) const;

    // Calls `kill(process_group)` for the child while it has not exited, under
    // the lock, so that its group id cannot have been reused; the child is then
    // known as killed by us. False when it had exited already.
    template <typename Kill>
    bool kill_running(platform::ChildId id, Kill kill) {
        std::lock_guard lock(mutex_);
        const auto found = by_id_.find(id);
        if (found == by_id_.end() || found->second.process_group == 0) {
            return false;
        }
        found->second.killed = true;
        kill(found->second.process_group);
        return true;
    }

    template <typename Kill>
    void kill_all_running(Kill kill) {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : by_id_) {
            if (entry.process_group != 0) {
                entry.killed = true;
                kill(entry.process_group);
            }
        }
    }

    // The child has exited and is about to be reaped; whether we had killed it.
    bool mark_exited(platform::ChildId id);

    // The child's end is reported: it becomes the remembered ended child of its
    // program, and the previously remembered one is forgotten.
    void record_ended(const std::string& file_name, platform::ChildId id);

  private:
    struct Entry {
        std::optional<StopSender> stop;
        std::shared_ptr<OutputRing> output;
        int process_group = 0;  // 0 once exited
        bool killed = false;
    };

    mutable std::mutex mutex_;
    std::map<platform::ChildId, Entry> by_id_;
    std::map<std::string, platform::ChildId> last_ended_;
};

}  // namespace zolve::platform_linux
