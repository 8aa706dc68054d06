/*
 * Starts the engine and tunnel programs and watches each child until it ends. spawn_child runs the
 * blocking spawner off the event loop, then watch_child enters the child in the shared ChildTable
 * and starts two output readers and one wait_child task for it. wait_child waits for either the
 * child's exit or a stop request; on a stop it kills the process group and waits for the exit,
 * then reaps, gives the readers a bounded time to finish, queues a ChildExit and acknowledges the
 * stop. The engine gets its configuration on standard input under a time limit; the tunnel's is
 * written to a file first.
 */
#include "zolve/service/linux/children/child_processes.hpp"

#include <fcntl.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/service/linux/children/child_table.hpp"
#include "zolve/service/linux/children/output_lines.hpp"
#include "zolve/service/linux/children/output_ring.hpp"
#include "zolve/service/linux/children/process_spawner.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace asio = boost::asio;
using platform::ChildExit;
using platform::ChildId;

namespace {

constexpr const char* kEngineProgram = "zolve-core";
constexpr const char* kTunnelProgram = "hev-socks5-tunnel";
constexpr const char* kTunnelConfigFile = "hev.yml";

// Whole seconds print as seconds, anything else as milliseconds: 5000 ms gives "5s", 1500 ms gives
// "1500ms".
std::string duration_text(time::Duration span) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

Result<void> write_file(const std::filesystem::path& path, const std::string& text) {
    // O_TRUNC drops any earlier content, 0600 leaves the file to its owner, and O_CLOEXEC keeps
    // the descriptor out of spawned children.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(os_error_text(errno));
    }
    std::string_view rest = text;
    // A write may take fewer bytes than asked, so it loops; EINTR retries, and a zero-byte write
    // fails rather than looping forever.
    while (!rest.empty()) {
        const ssize_t wrote = ::write(file.get(), rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return fail(os_error_text(errno));
        }
        if (wrote == 0) {
            return fail("failed to write whole buffer");
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // The descriptor is released first so UniqueFd does not close it again; a close error is
    // reported since it can mean the data never reached the file.
    if (::close(file.release()) != 0) {
        return fail(os_error_text(errno));
    }
    return ok();
}

// For a path with no file name part, such as one ending in a slash, the whole path text is used.
std::string file_name_of(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    return name.empty() ? program.string() : name;
}

// Access lines stay out of the log but still go into the ring, so recent output keeps them.
void publish_line(std::string_view raw, OutputRing& ring, const std::string& file_name) {
    std::string line = clean_output_line(raw);
    if (!is_access_line(line)) {
        service::log::log_fmt("{}: {}", file_name, line);
    }
    ring.push(std::move(line));
}

// One output stream of a child, until its end or a read error.
async::Awaitable<void> read_child_output(UniqueFd fd, std::shared_ptr<OutputRing> ring,
                                         std::string file_name) {
    const async::Executor executor = co_await asio::this_coro::executor;
    // The stream takes ownership of the descriptor and closes it when this coroutine ends.
    asio::posix::stream_descriptor stream(executor, fd.release());
    OutputLineSplitter splitter;
    std::array<char, 4096> buffer{};
    for (;;) {
        boost::system::error_code error;
        const std::size_t got = co_await stream.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            // A read error drops the partial line; only the end of the stream keeps it.
            const bool ended = error == asio::error::eof;
            std::optional<std::string> last = splitter.finish();
            if (ended && last) {
                publish_line(*last, *ring, file_name);
            }
            co_return;
        }
        // One chunk may complete several lines or none; the splitter holds the unfinished tail
        // until the next chunk or finish.
        for (const std::string& raw : splitter.feed(std::string_view(buffer.data(), got))) {
            publish_line(raw, *ring, file_name);
        }
    }
}

// An aborted wait is turned into cancellation so it is not taken for readability; any other error
// returns as if readable.
async::Awaitable<void> wait_readable(asio::posix::stream_descriptor& descriptor) {
    boost::system::error_code error;
    co_await descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted) {
        async::detail::throw_cancelled();
    }
}

// Joins in order; only that both readers ended matters, so their results are dropped.
async::Awaitable<void> join_both(async::TaskHandle<void>& first, async::TaskHandle<void>& second) {
    const auto first_end = co_await first.join();
    const auto second_end = co_await second.join();
    (void)first_end;
    (void)second_end;
}

// Everything one wait_child task owns for its child; the stop receiver pairs with the sender kept
// in the table.
struct WatchedChild {
    ChildId id = 0;
    pid_t pid = 0;
    UniqueFd pidfd;
    std::string file_name;
    async::OneShotReceiver<StopAck> stop;
    async::TaskHandle<void> stdout_reader;
    async::TaskHandle<void> stderr_reader;
};

// What a wait task shares with the controller; the table is held by shared pointer so it stays
// valid for the task even if the controller is gone first.
struct WaitContext {
    std::shared_ptr<ChildTable> table;
    async::QueueSender<ChildExit> exits;
    std::shared_ptr<time::TimeSource> time;
    time::Duration drain_limit;
};

// Watches one child until it exits or is stopped, then reports its exit.
async::Awaitable<void> wait_child(WatchedChild child, WaitContext context) {
    const async::Executor executor = co_await asio::this_coro::executor;
    // A pidfd becomes readable when its process exits, so waiting for readability waits for the
    // exit.
    asio::posix::stream_descriptor exit_watch(executor, child.pidfd.release());
    auto exited = wait_readable(exit_watch);
    auto stop_requested = child.stop.receive();
    // Index 0 is the exit, index 1 the stop request.
    auto first = co_await async::first_of(std::move(exited), std::move(stop_requested));
    // A stop message, or its channel closed by an abandoned stop: end the child.
    std::optional<StopAck> ack;
    if (first.index() == 1) {
        ack = std::move(std::get<1>(first));
        // kill_running does nothing for a child already marked exited; either way the task then
        // waits for the real exit on the pidfd before reaping.
        context.table->kill_running(child.id, kill_process_group);
        co_await wait_readable(exit_watch);
    }
    // The process group is cleared before the reap, so no later kill can reach a group id that the
    // reap frees for reuse.
    const bool killed = context.table->mark_exited(child.id);
    const ReapedExit reaped = reap_exited(child.pid);

    // The last lines usually explain an exit; give the readers a moment to take them.
    auto drained = join_both(child.stdout_reader, child.stderr_reader);
    // The wait for the readers is bounded by drain_limit; readers not done by then are detached
    // rather than awaited.
    const auto drain_end =
        co_await time::timeout(*context.time, context.drain_limit, std::move(drained));
    (void)drain_end;
    child.stdout_reader.detach();
    child.stderr_reader.detach();

    // This can forget the previous ended child of the same program, whose output then no longer
    // reads.
    context.table->record_ended(child.file_name, child.id);
    ChildExit report{child.id, std::nullopt};
    // A child we killed reports no code, so a stop is told apart from the child's own exit.
    if (!killed) {
        report.code = reaped.code;
    }
    context.exits.send(report);
    // The acknowledgement is sent after the exit is queued, so stop_child returns only once the
    // exit report exists.
    if (ack) {
        ack->send(async::Unit{});
    }
}

class LinuxChildProcesses final : public platform::ChildProcesses {
  public:
    LinuxChildProcesses(ChildProcessesOptions options, std::unique_ptr<ProcessSpawner> spawner)
        : options_(std::move(options)), spawner_(std::move(spawner)) {
        // An unbounded queue, so a wait task's send does not wait for the reader of exits.
        auto queue = async::unbounded_queue<ChildExit>();
        exit_sender_.emplace(std::move(queue.first));
        exit_receiver_ = std::move(queue.second);
    }

    // Kills every child still running; wait tasks that are still pending keep the table alive
    // through their shared pointer.
    ~LinuxChildProcesses() override { table_->kill_all_running(kill_process_group); }

    LinuxChildProcesses(const LinuxChildProcesses&) = delete;
    LinuxChildProcesses& operator=(const LinuxChildProcesses&) = delete;

    async::Awaitable<Result<ChildId>> start_engine(std::string config) override {
        SpawnSpec spec;
        spec.program = options_.program_folder / kEngineProgram;
        // With "stdin:" and a piped stdin, the engine reads its configuration from the text
        // spawn_child writes into the pipe.
        spec.arguments = {"run", "-config", "stdin:"};
        spec.extra_environment = {{"XRAY_LOCATION_ASSET", options_.program_folder.string()}};
        spec.piped_stdin = true;
        return spawn_child(std::move(spec), std::move(config));
    }

    async::Awaitable<Result<ChildId>> start_tunnel(std::string tunnel_config) override {
        const std::filesystem::path config_path = options_.program_folder / kTunnelConfigFile;
        // Captures the path and text by value, so the blocking job owns what it writes.
        auto write = [config_path, text = std::move(tunnel_config)] {
            return write_file(config_path, text);
        };
        const Result<void> written = co_await async::spawn_blocking(std::move(write));
        if (!written) {
            co_return fail("cannot write {}: {}", config_path.string(), written.error());
        }
        SpawnSpec spec;
        spec.program = options_.program_folder / kTunnelProgram;
        spec.arguments = {config_path.string()};
        co_return co_await spawn_child(std::move(spec), std::nullopt);
    }

    // Taking the stop out of the table means a second stop for the same id, or a stop for an
    // unknown id, returns at once.
    async::Awaitable<void> stop_child(ChildId id) override {
        std::optional<StopSender> stop = table_->take_stop(id);
        if (!stop) {
            co_return;
        }
        auto channel = async::oneshot<async::Unit>();
        async::OneShotReceiver<async::Unit> acknowledged = std::move(channel.second);
        // Sending fails when the receiver, held by the wait task, is already gone.
        if (!stop->send(std::move(channel.first))) {
            co_return;  // the child had ended and its watch is gone
        }
        const auto ack = co_await acknowledged.receive();
        (void)ack;
    }

    async::QueueReceiver<ChildExit> take_exits() override {
        // Guards against two callers taking the receiver at the same time.
        std::lock_guard lock(exit_mutex_);
        return exit_receiver_.take();
    }

    std::vector<std::string> recent_output(ChildId id) override {
        return table_->recent_output(id);
    }

  private:
    async::Awaitable<Result<ChildId>> spawn_child(SpawnSpec spec,
                                                  std::optional<std::string> input) {
        // Path and file name are read before `spec` is moved into the blocking job.
        const std::string path_text = spec.program.string();
        const std::string file_name = file_name_of(spec.program);
        ProcessSpawner* spawner = spawner_.get();
        auto start = [spawner, spec = std::move(spec)] {
            return spawner->spawn(spec);
        };
        Result<SpawnedChild> spawned = co_await async::spawn_blocking(std::move(start));
        if (!spawned) {
            co_return fail("failed to start {}: {}", path_text, spawned.error());
        }
        const async::Executor executor = co_await asio::this_coro::executor;
        // The stdin pipe is taken out before `spawned` is moved into watch_child, so the input can
        // still be written here.
        UniqueFd stdin_pipe = std::move(spawned->stdin_pipe);
        const ChildId id = watch_child(executor, std::move(*spawned), file_name);
        if (!input) {
            co_return id;
        }
        const Result<void> written = co_await write_input(std::move(stdin_pipe), std::move(*input));
        if (!written) {
            // A child that could not get its configuration is stopped and waited for before the
            // error returns, so no half-configured engine stays running.
            co_await stop_child(id);
            co_return fail("failed to write config to {}: {}", path_text, written.error());
        }
        co_return id;
    }

    ChildId watch_child(const async::Executor& executor, SpawnedChild spawned,
                        const std::string& file_name) {
        // Relaxed order is enough since only uniqueness of ids matters.
        const ChildId id = next_id_.fetch_add(1, std::memory_order_relaxed);
        auto ring = std::make_shared<OutputRing>();
        auto stop_channel = async::oneshot<StopAck>();

        // Both readers feed one ring, so stdout and stderr lines are kept in the order they
        // arrive.
        WatchedChild child{
            .id = id,
            .pid = spawned.pid,
            .pidfd = std::move(spawned.pidfd),
            .file_name = file_name,
            .stop = std::move(stop_channel.second),
            .stdout_reader = async::spawn(
                executor, read_child_output(std::move(spawned.stdout_pipe), ring, file_name)),
            .stderr_reader = async::spawn(
                executor, read_child_output(std::move(spawned.stderr_pipe), ring, file_name)),
        };
        // The entry exists before the wait task starts, so the task's kill and mark calls always
        // find it; the last argument is the process group the table kills.
        table_->insert(id, std::move(stop_channel.first), ring, spawned.release());

        WaitContext context{table_, *exit_sender_, options_.time, options_.output_drain_limit};
        // Detached: the task ends on its own and reports through the exit queue.
        async::spawn(executor, wait_child(std::move(child), std::move(context))).detach();
        return id;
    }

    // Writes the whole input and closes the pipe, so that the child sees its end.
    async::Awaitable<Result<void>> write_input(UniqueFd fd, std::string text) {
        const async::Executor executor = co_await asio::this_coro::executor;
        asio::posix::stream_descriptor pipe(executor, fd.release());
        auto write = write_all(pipe, std::move(text));
        // An empty outcome means the limit passed before the whole configuration was written.
        const auto outcome =
            co_await time::timeout(*options_.time, options_.config_write_limit, std::move(write));
        if (!outcome) {
            co_return fail("timed out after {}", duration_text(options_.config_write_limit));
        }
        co_return *outcome;
    }

    static async::Awaitable<Result<void>> write_all(asio::posix::stream_descriptor& pipe,
                                                    std::string text) {
        boost::system::error_code error;
        co_await asio::async_write(pipe, asio::buffer(text),
                                   asio::redirect_error(asio::use_awaitable, error));
        // An aborted write means the timeout cancelled it; it becomes cancellation instead of an
        // OS error.
        if (error == asio::error::operation_aborted) {
            async::detail::throw_cancelled();
        }
        if (error) {
            // With SIGPIPE ignored, a child that closed its stdin gives an error here instead of
            // ending the service.
            co_return fail(os_error_text(error.value()));
        }
        co_return ok();
    }

    ChildProcessesOptions options_;
    std::unique_ptr<ProcessSpawner> spawner_;
    std::shared_ptr<ChildTable> table_ = std::make_shared<ChildTable>();
    // Ids start at 1, so 0 never names a child.
    std::atomic<ChildId> next_id_{1};
    std::optional<async::QueueSender<ChildExit>> exit_sender_;
    std::mutex exit_mutex_;
    async::QueueReceiver<ChildExit> exit_receiver_;
};

}  // namespace

Result<std::unique_ptr<platform::ChildProcesses>> make_child_processes(
    ChildProcessesOptions options) {
    auto spawner = ProcessSpawner::start();
    if (!spawner) {
        return fail(spawner.error());
    }
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<LinuxChildProcesses>(std::move(options), std::move(*spawner));
}

}  // namespace zolve::platform_linux
