// The quit sequence on virtual time: which exit requests are held back, the
// one 3 s budget for stopping and waiting, its two lines, and one task however
// many callers ask at once.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/context/capability.hpp"
#include "zolve/context/core_permissions.hpp"
#include "zolve/quit/quit_sequence.hpp"

namespace zolve::quit {
namespace {

using namespace std::chrono_literals;
using protocol::VpnStatus;

// Stops as the test says: after `stop_takes`, it reports `reported` on the
// status watch (if any) and answers `outcome`.
class ScriptedBackend final : public vpn::VpnBackend {
  public:
    // Keeps only a pointer to the status sender, so the sender must outlive the backend; the
    // fixture declares status_ before backend_, and each test declares its sender before its
    // backend.
    ScriptedBackend(std::shared_ptr<time::TimeSource> time, async::WatchSender<VpnStatus>& status)
        : time_(std::move(time)), status_(&status) {}

    // Each call counts itself, then sleeps on the given time source, so under a TestRuntime the
    // stop takes exactly stop_takes of virtual time: with 1200ms and Disconnected reported, the
    // watch turns Disconnected at 1200ms.
    async::Awaitable<Result<void>> stop() override {
        ++stops;
        co_await time_->sleep_for(stop_takes);
        if (reported) {
            status_->send(*reported);
        }
        co_return outcome;
    }
    // The remaining calls answer at once with ok, nothing or the current watch value; the quit
    // sequence calls only stop.
    async::Awaitable<Result<void>> save_config(std::string) override { co_return ok(); }
    async::Awaitable<Result<void>> delete_config() override { co_return ok(); }
    async::Awaitable<Result<void>> set_session_expiry(std::int64_t) override { co_return ok(); }
    async::Awaitable<Result<void>> clear_session_expiry() override { co_return ok(); }
    async::Awaitable<Result<void>> start() override { co_return ok(); }
    async::Awaitable<VpnStatus> status() override { co_return status_->borrow(); }
    async::Awaitable<std::optional<double>> ping(std::string, std::uint64_t) override {
        co_return std::nullopt;
    }
    async::Awaitable<std::optional<text::Ipv4Address>> physical_address() override {
        co_return std::nullopt;
    }

    // Atomic because the many-threads test reads it on the test thread while stop may run on one
    // of the runtime's worker threads.
    std::atomic<int> stops{0};
    time::Duration stop_takes{};
    // Disconnected by default, so a stop ends the wait; nullopt leaves the watch as it is and
    // keeps the wait going.
    std::optional<VpnStatus> reported = VpnStatus::Disconnected;
    Result<void> outcome = ok();

  private:
    std::shared_ptr<time::TimeSource> time_;
    async::WatchSender<VpnStatus>* status_;
};

// One call of the exit callback: its code and the virtual time since the fixture was built.
struct Exit {
    int code;
    time::Duration after;
};

class QuitOnVirtualTime : public ::testing::Test {
  protected:
    // The guard is copied, and copies share one flag, so guard_ reports what the sequence began;
    // exit records the call and sets exited_, which run_until_exit waits for.
    QuitDeps parts() {
        return {
            .guard = guard_,
            .runtime = runtime_.executor(),
            .time = runtime_.time(),
            .backend = [this] { return std::shared_ptr<vpn::VpnBackend>(backend_); },
            .status = [this] { return status_.subscribe(); },
            .exit =
                [this](int code) {
                    exits_.push_back({code, runtime_.time()->now() - start_});
                    exited_.send(true);
                },
            .deadline = kQuitDeadline,
            .diagnostics = &log_,
        };
    }

    // Runs the runtime until the sequence asked to exit.
    void run_until_exit() {
        auto exited = exited_.subscribe();
        const auto is_true = [](const bool& value) {
            return value;
        };
        // The receiver and predicate are arguments of a capture-less coroutine lambda, so they are
        // copied into its frame and stay alive for as long as block_on drives it.
        runtime_.block_on(
            [](async::WatchReceiver<bool> receiver, auto accept) -> async::Awaitable<void> {
                (void)co_await receiver.wait_for(accept);
            }(std::move(exited), is_true));
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(log_.str());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // Declared first because start_ and backend_ use its time source during their own
    // initialisation; members initialise in declaration order.
    async::TestRuntime runtime_;
    time::Instant start_ = runtime_.time()->now();
    async::WatchSender<VpnStatus> status_{VpnStatus::Connected};
    std::shared_ptr<ScriptedBackend> backend_ =
        std::make_shared<ScriptedBackend>(runtime_.time(), status_);
    QuitGuard guard_;
    std::ostringstream log_;
    std::vector<Exit> exits_;
    async::WatchSender<bool> exited_{false};
};

TEST_F(QuitOnVirtualTime, ExitRequestsAsGuardStatusAndCode) {
    struct Row {
        bool quitting;
        VpnStatus status;
        std::optional<int> code;
        ExitVerdict verdict;
        bool starts_sequence;
    };
    const std::vector<Row> rows = {
        // Quitting has begun: everything goes through, nothing new starts.
        {true, VpnStatus::Connected, std::nullopt, ExitVerdict::let_through, false},
        {true, VpnStatus::Connecting, 0, ExitVerdict::let_through, false},
        {true, VpnStatus::Disconnected, kRestartExitCode, ExitVerdict::let_through, false},
        // Disconnected: at once, no stop.
        {false, VpnStatus::Disconnected, std::nullopt, ExitVerdict::let_through, false},
        {false, VpnStatus::Disconnected, 0, ExitVerdict::let_through, false},
        {false, VpnStatus::Disconnected, kRestartExitCode, ExitVerdict::let_through, false},
        // Up or on the way: held back while the sequence runs ...
        {false, VpnStatus::Connected, std::nullopt, ExitVerdict::hold_back, true},
        {false, VpnStatus::Connecting, std::nullopt, ExitVerdict::hold_back, true},
        {false, VpnStatus::Disconnecting, 0, ExitVerdict::hold_back, true},
        {false, VpnStatus::Connected, 1, ExitVerdict::hold_back, true},
        // ... except a restart, which goes through with the sequence started.
        {false, VpnStatus::Connected, kRestartExitCode, ExitVerdict::let_through, true},
        {false, VpnStatus::Disconnecting, kRestartExitCode, ExitVerdict::let_through, true},
    };
    // Each row builds its own runtime, watch, backend and guard, so no row sees another row's
    // started sequence or set flag.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(::testing::Message() << "row " << i);
        async::TestRuntime runtime;
        async::WatchSender<VpnStatus> status(row.status);
        auto backend = std::make_shared<ScriptedBackend>(runtime.time(), status);
        // The stop then leaves the watch as the row set it, so a sequence started on Connected,
        // Connecting or Disconnecting never sees Disconnected and can only end at the deadline.
        backend->reported = std::nullopt;
        QuitGuard guard;
        if (row.quitting) {
            ASSERT_TRUE(guard.begin());
        }
        int exits = 0;
        // Copying guard into the deps shares its flag, which is why the guard check after the run
        // sees a flag set by request_quit.
        QuitSequence sequence({
            .guard = guard,
            .runtime = runtime.executor(),
            .time = runtime.time(),
            .backend = [backend] { return std::shared_ptr<vpn::VpnBackend>(backend); },
            .status = [&status] { return status.subscribe(); },
            .exit = [&exits](int) { ++exits; },
            .deadline = kQuitDeadline,
            .diagnostics = &log_,
        });
        // The receiver on_run_event reads; only its current value matters to the verdict.
        const auto registered = status.subscribe();
        EXPECT_EQ(on_run_event(sequence, registered, row.code), row.verdict);
        // 4s of virtual time passes the 3s deadline, so a started sequence has both stopped and
        // exited by the checks below; with no sequence started, nothing runs.
        runtime.advance(kQuitDeadline + 1s);
        EXPECT_EQ(backend->stops, row.starts_sequence ? 1 : 0);
        EXPECT_EQ(exits, row.starts_sequence ? 1 : 0);
        // Only a started sequence sets the guard.
        EXPECT_EQ(guard.quitting(), row.quitting || row.starts_sequence);
    }
}

// stop answers at 1200ms and sends Disconnected then, so the exit comes at 1200ms, well inside the
// 3s budget, with code 0 and no line.
TEST_F(QuitOnVirtualTime, ExitsAsSoonAsTheStatusIsDisconnected) {
    backend_->stop_takes = 1200ms;
    QuitSequence sequence(parts());
    sequence.request_quit();
    run_until_exit();
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].code, 0);
    EXPECT_EQ(exits_[0].after, 1200ms);
    EXPECT_EQ(backend_->stops, 1);
    EXPECT_TRUE(lines().empty());
}

// The stop fails at once and leaves the watch Connected, so the failure line is written at 0s but
// the wait goes on; the test sends Disconnected at 1s and the exit follows at 1s.
TEST_F(QuitOnVirtualTime, AFailingStopIsLoggedAndTheWaitStillRuns) {
    backend_->outcome = fail("The Zolve VPN service did not answer in time");
    backend_->reported = std::nullopt;
    QuitSequence sequence(parts());
    sequence.request_quit();
    runtime_.advance(1s);
    EXPECT_TRUE(exits_.empty());
    status_.send(VpnStatus::Disconnected);
    run_until_exit();
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].after, 1s);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "failed to stop the VPN on quit: The Zolve VPN service did not "
                           "answer in time"});
}

// All three cases exit at 3s: a stop that answers at 0ms or at 2500ms still leaves the status
// short of Disconnected, and a stop that sleeps an hour is cut off by the timeout around the whole
// of stop_and_wait.
TEST_F(QuitOnVirtualTime, NeverDisconnectedExitsAtTheDeadlineWithItsLine) {
    struct Case {
        const char* what;
        time::Duration stop_takes;
        std::optional<VpnStatus> reported;
    };
    // The budget covers the stop and the wait together.
    for (const Case& c : {Case{"stop answers, status stays", 0ms, VpnStatus::Connected},
                          Case{"stop answers late, status stays", 2500ms, VpnStatus::Disconnecting},
                          Case{"stop never answers", 1h, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        async::TestRuntime runtime;
        async::WatchSender<VpnStatus> status(VpnStatus::Connected);
        auto backend = std::make_shared<ScriptedBackend>(runtime.time(), status);
        backend->stop_takes = c.stop_takes;
        backend->reported = c.reported;
        std::ostringstream log;
        std::vector<time::Duration> exits;
        const time::Instant start = runtime.time()->now();
        auto parts = QuitDeps{
            .guard = {},
            .runtime = runtime.executor(),
            .time = runtime.time(),
            .backend = [backend] { return std::shared_ptr<vpn::VpnBackend>(backend); },
            .status = [&status] { return status.subscribe(); },
            .exit =
                [&](int code) {
                    EXPECT_EQ(code, 0);
                    exits.push_back(runtime.time()->now() - start);
                },
            .deadline = kQuitDeadline,
            .diagnostics = &log,
        };
        // quit_task runs directly, without a QuitSequence or its guard; block_on returns when the
        // task has called exit.
        runtime.block_on(quit_task(std::move(parts)));
        EXPECT_EQ(exits, std::vector<time::Duration>{3s});
        EXPECT_EQ(log.str(), "the VPN did not stop within 3s; quitting anyway\n");
    }
}

TEST_F(QuitOnVirtualTime, AGoneStatusSenderEndsTheWait) {
    backend_->reported = std::nullopt;
    auto parts = this->parts();
    // The sender goes as soon as the sequence has its receiver.
    auto closing = std::make_shared<std::optional<async::WatchSender<VpnStatus>>>(
        std::in_place, VpnStatus::Connected);
    // Subscribes, then destroys the only sender, so wait_for ends at once; the stop takes 0ms, so
    // the exit comes at 0ms with no deadline line.
    parts.status = [closing] {
        auto receiver = (*closing)->subscribe();
        closing->reset();
        return receiver;
    };
    QuitSequence sequence(std::move(parts));
    sequence.request_quit();
    run_until_exit();
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].after, 0ms);
    EXPECT_TRUE(lines().empty());
}

TEST_F(QuitOnVirtualTime, ASecondRequestDuringTheSequenceDoesNothing) {
    backend_->stop_takes = 2s;
    QuitSequence sequence(parts());
    sequence.request_quit();
    // At 1s the first stop is still sleeping, as it takes 2s; the second request finds the guard
    // set and starts nothing, and on_run_event lets the exit through because quitting has begun.
    runtime_.advance(1s);
    sequence.request_quit();
    const auto registered = status_.subscribe();
    EXPECT_EQ(on_run_event(sequence, registered, std::nullopt), ExitVerdict::let_through);
    run_until_exit();
    runtime_.advance(10s);
    EXPECT_EQ(backend_->stops, 1);
    EXPECT_EQ(exits_.size(), 1u);
}

TEST(QuitRequests, ManyThreadsAtOnceStartOneTask) {
    // A real multi-threaded runtime on real time, so the callers below really race on
    // request_quit.
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 4, .blocking_threads = 1}));
    async::WatchSender<VpnStatus> status(VpnStatus::Connected);
    auto backend = std::make_shared<ScriptedBackend>(time::real_time(), status);
    std::atomic<int> exits{0};
    std::mutex mutex;
    std::condition_variable exited;
    QuitSequence sequence({
        .guard = {},
        .runtime = runtime->executor(),
        .time = time::real_time(),
        .backend = [backend] { return std::shared_ptr<vpn::VpnBackend>(backend); },
        .status = [&status] { return status.subscribe(); },
        .exit =
            [&](int) {
                // The count changes under the mutex the waiter holds, so the notify cannot fall
                // between the waiter's check and its sleep.
                std::lock_guard lock(mutex);
                ++exits;
                exited.notify_all();
            },
    });
    constexpr int kCallers = 16;
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // Each caller spins until all 16 have started, so their request_quit calls come as close
        // together as the threads allow.
        callers.emplace_back([&] {
            ++ready;
            while (ready.load() < kCallers) {
                std::this_thread::yield();
            }
            sequence.request_quit();
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    {
        std::unique_lock lock(mutex);
        // Real time: the stop takes 0ms and Disconnected follows at once, so 30s only bounds a
        // hang.
        ASSERT_TRUE(exited.wait_for(lock, 30s, [&] { return exits.load() > 0; }));
    }
    // Give a wrongly started second task the time to show itself.
    std::this_thread::sleep_for(50ms);
    // One stop and one exit: begin returns true for exactly one of the 16 callers, and only that
    // one spawns quit_task.
    EXPECT_EQ(backend->stops, 1);
    EXPECT_EQ(exits, 1);
    runtime->shutdown();
}

// Nothing in the program asks for a restart: the page's capability refuses
// the shell's restart command, so a restart request can only be synthetic
// (see the table above for how one is handled).
TEST(QuitRequests, ThePageCannotAskForARestart) {
    // Builds the main window's capability from the core permission catalogue; both the restart and
    // the exit command of the shell must route to core_refused.
    const auto catalogue = context::core_permission_catalogue();
    const auto capability = context::main_capability(catalogue);
    ASSERT_TRUE(capability) << capability.error();
    EXPECT_EQ(context::route_invoke(*capability, "main", "core:app|restart"),
              context::InvokeRoute::core_refused);
    EXPECT_EQ(context::route_invoke(*capability, "main", "core:app|exit"),
              context::InvokeRoute::core_refused);
}

}  // namespace
}  // namespace zolve::quit
