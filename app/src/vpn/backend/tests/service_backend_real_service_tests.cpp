// ServiceBackend against the service's own socket and request servers in
// this process: a real controller over the platform fakes, the admission
// rule naming this test program, and a pid file of the test's user standing
// in for the one the service writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/fakes/service_over_fakes.hpp"
#include "zolve/service/pipe/pipe_server.hpp"
#include "zolve/testing/engine_config.hpp"
#include "zolve/vpn/service_backend.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace zolve::vpn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::VpnStatus;

constexpr std::string_view kConfig = ::zolve::testing::kEngineConfig;

// The service's request side on a threaded runtime, and the desktop side's
// backend on the same runtime.
class RealService {
  public:
    // Brings up the service side in order. A pid file names this process (mode 0644, the test's
    // user) for the connector's identity check. Then come the controller, the event forwarder and
    // the pipe server, which admits this test binary by its folder and file name. It waits up to 5
    // s (500 × 10 ms) for the socket to appear before making the backend.
    RealService() {
        const fs::path socket_path = host.socket_path();
        const fs::path pid_file = host.folder / "zolve-service.pid";
        std::ofstream(pid_file) << ::getpid() << "\n";
        ::chmod(pid_file.c_str(), 0644);

        controller::ControllerTimings timings;
        // Long enough for a watcher to see Connecting on its own.
        timings.settle_delay = 200ms;
        controller_ = controller::Controller::create(
            host.runtime->executor(), time::real_time(), host.platform(),
            controller::ControllerOptions{"/opt/zolve", timings});
        service::EventSender events(service::kEventBroadcastCapacity);
        forwarder_ =
            host.runtime->spawn(service::forward_events(controller_->take_events(), events));
        const fs::path program = fs::read_symlink("/proc/self/exe");
        listener_ = host.runtime->spawn(service::run_pipe_server(
            {socket_path, program.parent_path(), program.filename().native()},
            std::make_shared<service::Server>(service::Server{controller_}), events, shutdown_));
        for (int i = 0; i < 500 && !fs::exists(socket_path); ++i) {
            std::this_thread::sleep_for(10ms);
        }

        auto connector = std::make_shared<UnixSocketConnector>(UnixSocketConnectorOptions{
            socket_path, std::make_shared<PidFileServiceIdentity>(pid_file, ::geteuid()),
            ::geteuid()});
        // A null remembered handle lets the backend create its own set.
        backend = std::make_shared<ServiceBackend>(
            ServiceClientDeps{connector, channels.sinks, nullptr, time::real_time()});
    }
    // The backend goes first, then the token given to the pipe server is cancelled and the
    // forwarder aborted. The runtime is shut down before the controller is released.
    ~RealService() {
        backend.reset();
        shutdown_.cancel();
        forwarder_.abort();
        host.runtime->shutdown();
        controller_.reset();
    }

    template <typename T>
    T run(async::Awaitable<T> operation) {
        return host.runtime->block_on(std::move(operation));
    }

    // Every status the watch shows from now on, until `last` (10 s at most).
    std::vector<VpnStatus> statuses_until(VpnStatus last) {
        // The subscription is taken before the caller starts its operation, so the first change
        // that operation causes is not missed. The returned list is always empty; the statuses
        // come from recorded().
        auto watch = channels.sinks->status.subscribe();
        auto record = [](async::WatchReceiver<VpnStatus> receiver,
                         VpnStatus until) -> async::Awaitable<std::vector<VpnStatus>> {
            std::vector<VpnStatus> seen;
            for (;;) {
                // A false changed() ends the record with what was seen so far. Otherwise each new
                // value is appended, and the record stops at the first `until`.
                const bool changed = co_await receiver.changed();
                if (!changed) {
                    co_return seen;
                }
                seen.push_back(receiver.borrow_and_mark_seen());
                if (seen.back() == until) {
                    co_return seen;
                }
            }
        };
        recorder_ = host.runtime->spawn(record(std::move(watch), last));
        return {};
    }
    std::vector<VpnStatus> recorded() {
        // Blocks until the recorder task ends; a task with no outcome gives an empty list.
        auto seen = recorder_.join_blocking();
        return seen ? *seen : std::vector<VpnStatus>{};
    }

    service::fakes::ServiceOverFakes host{{.worker_threads = 3, .blocking_threads = 2}};
    VpnEventChannels channels = make_vpn_event_channels();
    std::shared_ptr<ServiceBackend> backend;

  private:
    std::shared_ptr<controller::Controller> controller_;
    async::CancellationToken shutdown_;
    async::TaskHandle<void> forwarder_;
    async::TaskHandle<Result<void>> listener_;
    async::TaskHandle<std::vector<VpnStatus>> recorder_;
};

TEST(ServiceBackendWithTheRealService, ConnectsAndDisconnects) {
    RealService service;
    auto& backend = *service.backend;
    ASSERT_EQ(service.run(backend.save_config(std::string(kConfig))), ok());
    // The expiry is an hour past the wall clock, so the service lets the tunnel start.
    const auto in_an_hour = static_cast<std::int64_t>(time::real_time()->wall_ms()) + 3600000;
    ASSERT_EQ(service.run(backend.set_session_expiry(in_an_hour)), ok());
    ASSERT_EQ(service.run(backend.status()), VpnStatus::Disconnected);

    (void)service.statuses_until(VpnStatus::Connected);
    ASSERT_EQ(service.run(backend.start()), ok());
    EXPECT_EQ(service.recorded(),
              (std::vector<VpnStatus>{VpnStatus::Connecting, VpnStatus::Connected}));
    EXPECT_EQ(service.run(backend.status()), VpnStatus::Connected);
    EXPECT_TRUE(service.run(backend.physical_address()).has_value());

    (void)service.statuses_until(VpnStatus::Disconnected);
    ASSERT_EQ(service.run(backend.stop()), ok());
    const auto down = service.recorded();
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down.back(), VpnStatus::Disconnected);
    // Stopping must leave no child process running in the platform fakes, and no error event may
    // have been queued during the whole run.
    EXPECT_TRUE(service.host.fakes.children->running().empty());
    EXPECT_EQ(service.channels.receivers.errors.try_recv(), std::nullopt);
}

TEST(ServiceBackendWithTheRealService, APassedExpiryIsRefusedByTheService) {
    RealService service;
    auto& backend = *service.backend;
    ASSERT_EQ(service.run(backend.save_config(std::string(kConfig))), ok());
    // 1000 ms after 1970 is long past. Both the setting and start still return ok, and the refusal
    // reaches the caller only as an error event.
    ASSERT_EQ(service.run(backend.set_session_expiry(1000)), ok());
    ASSERT_EQ(service.run(backend.start()), ok());
    auto wait_error = [](VpnEventChannels& channels) -> async::Awaitable<std::string> {
        auto error = co_await channels.receivers.errors.recv();
        // A closed error channel gives an empty code, which fails the comparison.
        co_return error ? error->code : std::string();
    };
    EXPECT_EQ(service.run(wait_error(service.channels)), "SESSION_EXPIRED");
    EXPECT_EQ(service.run(backend.status()), VpnStatus::Disconnected);
}

}  // namespace
}  // namespace zolve::vpn
