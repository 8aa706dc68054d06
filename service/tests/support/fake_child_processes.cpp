/*
 * Stands in for the child process launcher. start_engine and start_tunnel log the call, wait for
 * the scripted answer and record the config. On success they give a new id, mark it running and
 * attach the output lines set beforehand. stop_child and exit_child remove a running id and post
 * one ChildExit on the exits queue, which take_exits hands to the code under test; queue_exit
 * posts an exit with no check. Getters return copies taken under the mutex.
 */
#include "zolve/service/fakes/fake_child_processes.hpp"

#include <fmt/format.h>

namespace zolve::service::fakes {

FakeChildProcesses::FakeChildProcesses(std::shared_ptr<time::TimeSource> time,
                                       std::shared_ptr<CallLog> log)
    : time_(std::move(time)),
      log_(std::move(log)),
      exits_(async::unbounded_queue<platform::ChildExit>()) {}

async::Awaitable<Result<platform::ChildId>> FakeChildProcesses::start(bool engine,
                                                                      std::string config) {
    log_->add(engine ? "start_engine" : "start_tunnel");
    auto result = co_await answer_after_delay(engine ? engine_starts : tunnel_starts, *time_);
    // The config is recorded before the result is checked, so the config lists include failed
    // starts too.
    std::lock_guard lock(mutex_);
    (engine ? engine_configs_ : tunnel_configs_).push_back(std::move(config));
    if (!result) {
        co_return std::unexpected(std::move(result.error()));
    }
    const platform::ChildId id = next_id_++;
    running_.insert(id);
    // Output is copied at start: a later set_engine_output or set_tunnel_output changes only later
    // children, while set_output changes a single child.
    output_[id] = engine ? next_engine_output_ : next_tunnel_output_;
    (engine ? last_engine_ : last_tunnel_) = id;
    if (engine) {
        engines_.insert(id);
    }
    co_return id;
}

async::Awaitable<Result<platform::ChildId>> FakeChildProcesses::start_engine(std::string config) {
    return start(true, std::move(config));
}

async::Awaitable<Result<platform::ChildId>> FakeChildProcesses::start_tunnel(
    std::string tunnel_config) {
    return start(false, std::move(tunnel_config));
}

async::Awaitable<void> FakeChildProcesses::stop_child(platform::ChildId id) {
    log_->add(fmt::format("stop_child {}", id));
    {
        std::lock_guard lock(mutex_);
        // An id that was never started, or has already stopped, leaves only the log entry and
        // posts no exit.
        if (!running_.contains(id)) {
            co_return;
        }
    }
    if (stop_delay > time::Duration::zero()) {
        co_await time_->sleep_for(stop_delay);
    }
    // The id is checked again after the sleep because exit_child or another stop may have removed
    // it meanwhile. Only the call that erases the id posts the exit, so each id exits once.
    bool was_running = false;
    {
        std::lock_guard lock(mutex_);
        was_running = running_.erase(id) > 0;
    }
    if (was_running) {
        // A stopped child reports no exit code.
        exits_.first.send(platform::ChildExit{id, std::nullopt});
    }
}

async::QueueReceiver<platform::ChildExit> FakeChildProcesses::take_exits() {
    std::lock_guard lock(mutex_);
    return exits_.second.take();
}

std::vector<std::string> FakeChildProcesses::recent_output(platform::ChildId id) {
    std::lock_guard lock(mutex_);
    auto found = output_.find(id);
    // An unknown id gives no lines.
    return found == output_.end() ? std::vector<std::string>{} : found->second;
}

void FakeChildProcesses::set_engine_output(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    next_engine_output_ = std::move(lines);
}

void FakeChildProcesses::set_tunnel_output(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    next_tunnel_output_ = std::move(lines);
}

void FakeChildProcesses::set_output(platform::ChildId id, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    output_[id] = std::move(lines);
}

void FakeChildProcesses::exit_child(platform::ChildId id, std::optional<std::int32_t> code) {
    bool was_running = false;
    {
        std::lock_guard lock(mutex_);
        was_running = running_.erase(id) > 0;
    }
    if (was_running) {
        exits_.first.send(platform::ChildExit{id, code});
    }
}

// Sends whatever it is given, even for an id that is not running, and leaves the running set
// unchanged.
void FakeChildProcesses::queue_exit(platform::ChildExit exit) {
    exits_.first.send(exit);
}

std::optional<platform::ChildId> FakeChildProcesses::last_engine() const {
    std::lock_guard lock(mutex_);
    return last_engine_;
}

std::optional<platform::ChildId> FakeChildProcesses::last_tunnel() const {
    std::lock_guard lock(mutex_);
    return last_tunnel_;
}

std::set<platform::ChildId> FakeChildProcesses::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeChildProcesses::is_engine(platform::ChildId id) const {
    std::lock_guard lock(mutex_);
    return engines_.contains(id);
}

std::vector<std::string> FakeChildProcesses::engine_configs() const {
    std::lock_guard lock(mutex_);
    return engine_configs_;
}

std::vector<std::string> FakeChildProcesses::tunnel_configs() const {
    std::lock_guard lock(mutex_);
    return tunnel_configs_;
}

}  // namespace zolve::service::fakes
