// Sessions end to end inside the service: the real controller, request server
// and socket listener over the platform fakes, on the threaded runtime. What
// is checked is the order of the reports and log lines.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/virtual_time.hpp"
#include "zolve/service/composition/assemble_service.hpp"
#include "zolve/service/fakes/service_over_fakes.hpp"
#include "zolve/service/host/entry.hpp"
#include "zolve/service/host/session.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/testing/engine_config.hpp"

namespace zolve::service::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::VpnStatus;

// The engine configuration shared by the tests, saved into the controller before each start.
constexpr std::string_view kConfig = ::zolve::testing::kEngineConfig;

class SessionTest : public ::testing::Test {
  protected:
    // Order matters: the controller is dropped while the runtime still exists, and only then is
    // the runtime shut down.
    ~SessionTest() override {
        controller_.reset();  // it holds an executor of the runtime
        runtime_->shutdown();
    }

    fs::path socket_path() const { return host_.socket_path(); }

    // The builder assembles the real service over the fakes on the session's executor. Under the
    // mutex it keeps the controller, so the test thread can drive it.
    ServiceBuilder builder() {
        return [this](async::Executor executor) -> Result<RunningService> {
            ServiceOptions options;
            options.program_folder = folder_;
            options.socket_path = socket_path();
            options.on_listening = [this] {
                event("listening");
            };
            auto running = assemble_service(std::move(executor), fakes_.time, host_.platform(),
                                            std::move(options));
            std::lock_guard lock(mutex_);
            controller_ = running.server->controller;
            return running;
        };
    }
    // Each report becomes an event such as "report Running", with ": failure" added only when the
    // failure text is not empty.
    StatusReport reporter() {
        return [this](ServiceState state, std::string_view failure) {
            event(std::string("report ") + std::string(name_of(state)) +
                  (failure.empty() ? "" : ": " + std::string(failure)));
        };
    }
    // events_ is written from runtime threads and read from the test thread, hence the mutex on
    // every access.
    void event(std::string what) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(what));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The reports in order (the listener may come up before or after Running).
    std::vector<std::string> reports() {
        std::vector<std::string> only;
        for (auto& seen : events()) {
            if (seen.starts_with("report ")) {
                only.push_back(std::move(seen));
            }
        }
        return only;
    }
    std::shared_ptr<controller::Controller> controller() {
        std::lock_guard lock(mutex_);
        return controller_;
    }
    // Polls every 5 ms up to 1000 times, about five seconds, then checks once more, so the result
    // reflects the final state.
    bool wait_for(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    // The listener may come up before the builder has handed the controller out.
    bool wait_listening() {
        return wait_for([&] { return has_event("listening") && controller() != nullptr; });
    }
    bool has_event(const std::string& what) {
        const auto seen = events();
        return std::find(seen.begin(), seen.end(), what) != seen.end();
    }

    // Two worker and two blocking threads. The members below are references into this host, so it
    // must be declared before them.
    fakes::ServiceOverFakes host_{{.worker_threads = 2, .blocking_threads = 2}};
    // The names the tests use.
    const fs::path& folder_ = host_.folder;
    async::Runtime* runtime_ = host_.runtime.get();
    fakes::FakePlatform& fakes_ = host_.fakes;
    log::LogCapture logs_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::shared_ptr<controller::Controller> controller_;
};

TEST_F(SessionTest, StopWhileConnectingWaitsForTheTunnelThenEndsWithoutFailure) {
    fakes_.network->best_routes.set_default(fakes::FakeNetworkOps::default_route(), 1s);
    auto [stop_sender, stop_receiver] = async::unbounded_queue<StopSignal>();
    // The session runs on the runtime's threads while the test thread drives the controller
    // through the pointer the builder stored.
    auto session = runtime_->spawn(run_session(builder(), reporter(), std::move(stop_receiver)));
    ASSERT_TRUE(wait_listening());
    controller()->save_config(std::string(kConfig));
    runtime_->block_on(controller()->start());
    EXPECT_EQ(controller()->status(), VpnStatus::Connecting);
    // The stop is sent while the status is Connecting. The session must still end with ok, remove
    // the socket and leave the controller Disconnected.
    stop_sender.send(StopSignal::StopService);
    // join_blocking wraps the session's Result: the outer check is that the task finished, the
    // inner one that it succeeded.
    const auto result = session.join_blocking();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(reports(), (std::vector<std::string>{"report Running", "report StopPending"}));
    EXPECT_TRUE(logs_.contains("stopping the tunnel"));
    EXPECT_FALSE(fs::exists(socket_path()));
    EXPECT_EQ(controller()->status(), VpnStatus::Disconnected);
}

// A socket this test binds and listens on occupies the path, so the service's listener fails and
// the session ends with its text.
TEST_F(SessionTest, ListenerThatFailsEndsTheSessionWithItsText) {
    // Another process's socket at the path: the listener cannot take it.
    fs::create_directories(socket_path().parent_path());
    const int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is copied with room left for the terminating zero of sun_path.
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);

    auto [stop_sender, stop_receiver] = async::unbounded_queue<StopSignal>();
    // No stop is ever sent: the listener's failure alone ends the session, and Running is still
    // reported first.
    const auto result =
        runtime_->block_on(run_session(builder(), reporter(), std::move(stop_receiver)));
    ::close(holder);
    ASSERT_FALSE(result);
    const std::string text =
        "cannot create " + socket_path().native() + ": another process is listening on it";
    EXPECT_EQ(result.error(), text);
    EXPECT_EQ(reports(), (std::vector<std::string>{"report Running", "report StopPending"}));
    EXPECT_TRUE(logs_.contains("stopping the tunnel"));
}

TEST_F(SessionTest, UserSessionEndedEndsTheConnectionStateAndTheServiceServesOn) {
    // A wall clock that stands still until the test moves it, so that the
    // expiry below cannot stop the connection before the session end does.
    auto wall = std::make_shared<time::VirtualTime>();
    // Swapping the clock before the session is built makes the service read this standing wall
    // time.
    fakes_.clock = std::make_shared<fakes::FakeClock>(wall);
    auto [stop_sender, stop_receiver] = async::unbounded_queue<StopSignal>();
    auto session = runtime_->spawn(run_session(builder(), reporter(), std::move(stop_receiver)));
    ASSERT_TRUE(wait_listening());
    controller()->save_config(std::string(kConfig));
    runtime_->block_on(controller()->start());
    ASSERT_TRUE(wait_for([&] { return controller()->status() == VpnStatus::Connected; }));
    // The expiry is set one hour (3,600,000 ms) after the standing wall time.
    const auto expires_at_ms = static_cast<std::int64_t>(wall->wall_ms()) + 3'600'000;
    controller()->set_session_expiry(expires_at_ms);

    stop_sender.send(StopSignal::UserSessionEnded);
    ASSERT_TRUE(wait_for([&] { return controller()->status() == VpnStatus::Disconnected; }));
    EXPECT_TRUE(logs_.contains("session ended: stopping the tunnel"));
    // The session keeps running after the user session ends: the task has not finished and the
    // socket is still there.
    EXPECT_FALSE(session.is_finished());
    EXPECT_TRUE(fs::exists(socket_path()));
    // The expiry passes: kept, it would refuse every later start.
    wall->set_wall_ms(static_cast<std::uint64_t>(expires_at_ms) + 1);
    // The next user's start finds no configuration.
    runtime_->block_on(controller()->start());
    // The start fails with CONFIG_MISSING, showing that the session end dropped the saved
    // configuration.
    EXPECT_TRUE(wait_for([&] {
        return logs_.contains("error CONFIG_MISSING (Error): No VPN configuration has been saved.");
    }));
    // With a configuration of its own it connects: the expiry went too.
    controller()->save_config(std::string(kConfig));
    runtime_->block_on(controller()->start());
    ASSERT_TRUE(wait_for([&] { return controller()->status() == VpnStatus::Connected; }));

    stop_sender.send(StopSignal::StopService);
    EXPECT_TRUE(session.join_blocking().value());
    // Only two reports come in the whole test; the user-session end reports nothing.
    EXPECT_EQ(reports(), (std::vector<std::string>{"report Running", "report StopPending"}));
    EXPECT_EQ(controller()->status(), VpnStatus::Disconnected);
}

TEST_F(SessionTest, ConsoleCtrlCEndsTheSessionWithoutReports) {
    auto [pressed, wait_receiver] = async::oneshot<bool>();
    // The receiver is held through a shared_ptr that the wait lambda captures; pressed sends on
    // the matching sender.
    auto shared_receiver = std::make_shared<async::OneShotReceiver<bool>>(std::move(wait_receiver));
    CtrlCWait wait = [shared_receiver]() -> async::Awaitable<Result<void>> {
        co_await shared_receiver->receive();
        co_return ok();
    };
    auto session = runtime_->spawn(run_console(builder(), std::move(wait)));
    ASSERT_TRUE(wait_listening());
    pressed.send(true);
    EXPECT_TRUE(session.join_blocking().value());
    // Console mode passes an empty reporter, so the listener's event is the only one.
    EXPECT_EQ(events(), std::vector<std::string>{"listening"});
    const auto lines = logs_.lines();
    const auto ctrl_c = std::find(lines.begin(), lines.end(), "Ctrl+C received");
    const auto stopping = std::find(lines.begin(), lines.end(), "stopping the tunnel");
    ASSERT_NE(ctrl_c, lines.end());
    // The Ctrl+C log line must come before the tunnel is stopped.
    EXPECT_LT(ctrl_c, stopping);
}

TEST_F(SessionTest, ConsoleWhoseCtrlCWaitFailsEndsAtOnce) {
    // A wait that fails still sends StopService, so the console session ends at once and succeeds,
    // with the failure only logged.
    CtrlCWait wait = []() -> async::Awaitable<Result<void>> {
        co_return fail("sigaction failed: Invalid argument");
    };
    EXPECT_TRUE(runtime_->block_on(run_console(builder(), std::move(wait))));
    EXPECT_TRUE(logs_.contains("cannot wait for Ctrl+C: sigaction failed: Invalid argument"));
}

// Holds the session's runtime up until its shutdown destroys it.
async::Awaitable<void> wait_for_the_shutdown(std::shared_ptr<void> /*marker*/) {
    // The hour-long sleep does not finish within the test. The coroutine, and the marker with it,
    // is destroyed only when the runtime shuts down, and the marker's deleter then records
    // "runtime shut down".
    co_await time::real_time()->sleep_for(std::chrono::hours(1));
}

TEST_F(SessionTest, TheRunModeReportsStoppedOnceItsRuntimeHasShutDown) {
    std::optional<async::QueueSender<StopSignal>> stops;
    // The hooks hand run_service the program folder, the reporter, a control-watch callback that
    // gives the stop sender to the test, and the builder.
    ServiceHooks hooks{
        folder_, reporter(),
        [&](async::Executor executor,
            async::QueueSender<StopSignal> sender) -> Result<ControlWatch> {
            {
                std::lock_guard lock(mutex_);
                stops = std::move(sender);
            }
            // A null shared_ptr with a custom deleter still runs the deleter when its last copy
            // goes, so it marks when the detached task's frame is destroyed.
            auto marker =
                std::shared_ptr<void>(nullptr, [this](void*) { event("runtime shut down"); });
            async::spawn(executor, wait_for_the_shutdown(std::move(marker))).detach();
            return ControlWatch(std::make_shared<int>(0));
        },
        builder()};
    Result<void> result = fail("not run");
    // run_service blocks, so it runs on its own thread while the test waits for listening and then
    // sends the stop.
    std::thread host([&] { result = run_service(*runtime_, std::move(hooks)); });
    ASSERT_TRUE(wait_listening());
    {
        std::lock_guard lock(mutex_);
        // The runtime goes with run_service: nothing of it may outlive it here.
        controller_.reset();
        // The sender is read under the same mutex that the hook filled it under.
        stops->send(StopSignal::StopService);
    }
    host.join();
    EXPECT_TRUE(result);
    const auto seen = events();
    const auto shut_down = std::find(seen.begin(), seen.end(), "runtime shut down");
    const auto stopped = std::find(seen.begin(), seen.end(), "report Stopped");
    ASSERT_NE(stopped, seen.end());
    // The runtime must be gone before Stopped is reported.
    EXPECT_LT(shut_down, stopped);
    EXPECT_EQ(reports(), (std::vector<std::string>{"report StartPending", "report Running",
                                                   "report StopPending", "report Stopped"}));
    EXPECT_EQ(logs_.lines().back(), "service stopped");
}

TEST_F(SessionTest, BuildFailureEndsBeforeRunningIsReported) {
    // A builder that fails has its error returned unchanged, before any report or listener event.
    ServiceBuilder failing = [](async::Executor) -> Result<RunningService> {
        return fail("cannot start the child-process spawner: clone failed");
    };
    auto [stop_sender, stop_receiver] = async::unbounded_queue<StopSignal>();
    EXPECT_EQ(
        runtime_->block_on(run_session(failing, reporter(), std::move(stop_receiver))).error(),
        "cannot start the child-process spawner: clone failed");
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace zolve::service::host
