#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/script.hpp"
#include "zolve/service/platform/child_processes.hpp"

namespace zolve::service::fakes {

// Children that exist only as ids. A started child runs until the test ends
// it (exit) or the controller stops it; either way its exit is queued, as the
// real one does.
class FakeChildProcesses final : public platform::ChildProcesses {
  public:
    FakeChildProcesses(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log);

    async::Awaitable<Result<platform::ChildId>> start_engine(std::string config) override;
    async::Awaitable<Result<platform::ChildId>> start_tunnel(std::string tunnel_config) override;
    async::Awaitable<void> stop_child(platform::ChildId id) override;
    async::QueueReceiver<platform::ChildExit> take_exits() override;
    std::vector<std::string> recent_output(platform::ChildId id) override;

    // Answers of the starts: ok() or fail("...").
    Script<Result<void>> engine_starts{ok()};
    Script<Result<void>> tunnel_starts{ok()};
    // How long stop_child takes before the child is gone.
    time::Duration stop_delay{};
    // Output lines given to the next engine / tunnel when it starts.
    void set_engine_output(std::vector<std::string> lines);
    void set_tunnel_output(std::vector<std::string> lines);
    void set_output(platform::ChildId id, std::vector<std::string> lines);

    // Ends a running child on its own, with an exit code or terminated.
    void exit_child(platform::ChildId id, std::optional<std::int32_t> code);
    // Queues an exit notice for any id (an old or unknown one).
    void queue_exit(platform::ChildExit exit);

    std::optional<platform::ChildId> last_engine() const;
    std::optional<platform::ChildId> last_tunnel() const;
    std::set<platform::ChildId> running() const;
    bool is_engine(platform::ChildId id) const;
    std::vector<std::string> engine_configs() const;
    std::vector<std::string> tunnel_configs() const;

  private:
    async::Awaitable<Result<platform::ChildId>> start(bool engine, std::string config);

    std::shared_ptr<time::TimeSource> time_;
    std::shared_ptr<CallLog> log_;
    std::pair<async::QueueSender<platform::ChildExit>, async::QueueReceiver<platform::ChildExit>>
        exits_;

    mutable std::mutex mutex_;
    platform::ChildId next_id_ = 1;
    std::set<platform::ChildId> running_;
    std::map<platform::ChildId, std::vector<std::string>> output_;
    std::vector<std::string> next_engine_output_;
    std::vector<std::string> next_tunnel_output_;
    std::optional<platform::ChildId> last_engine_;
    std::optional<platform::ChildId> last_tunnel_;
    std::set<platform::ChildId> engines_;
    std::vector<std::string> engine_configs_;
    std::vector<std::string> tunnel_configs_;
};

}  // namespace zolve::service::fakes
