/*
 * Builds a Controller over the fake platform on a test runtime with virtual time and gives test
 * classes blocking helpers to drive it. SetUp makes the first controller, and make_controller can
 * replace it, taking fresh events and a fresh exit monitor each time. start, stop and run_until
 * block on the runtime, which moves virtual time on until the awaited work ends; the take_*
 * helpers drain only what is already queued. TearDown aborts the monitor, releases the controller
 * and then lets the runtime finish its remaining tasks.
 */
#pragma once

// A controller over the fakes on virtual time, with helpers to drive it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/fakes/fake_platform.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/testing/engine_config.hpp"

namespace zolve::controller::testing {

using namespace std::chrono_literals;
using service::fakes::FakeNetworkOps;

// The server is 203.0.113.7; the rest is the smallest shape the check takes.
inline constexpr std::string_view kConfig = ::zolve::testing::kEngineConfig;
inline constexpr std::string_view kServer = "203.0.113.7";
// The host route that a connect adds for the server through the physical gateway; tests expect it
// in the add and delete calls.
inline constexpr std::string_view kHostRoute = "host 203.0.113.7 dev 2 via 192.168.1.1";

class ControllerFixture : public ::testing::Test {
  protected:
    void SetUp() override { make_controller(); }
    // The monitor is aborted and the controller released before the runtime is run idle, so the
    // tasks left behind can finish or unwind while the fakes still exist.
    void TearDown() override {
        monitor_.abort();
        controller_.reset();
        rt_.run_until_idle();
    }

    // Replaces any earlier controller; its events and monitor handle are overwritten, so a test
    // that calls this again in a loop starts each case from a controller with nothing saved.
    void make_controller(ControllerTimings timings = {}) {
        ControllerPlatform platform{
            fakes_.children, fakes_.network,  fakes_.leak_guard, fakes_.pinger,
            fakes_.probe,    fakes_.watchers, fakes_.clock,      fakes_.watch_loop->loop()};
        controller_ = Controller::create(rt_.executor(), rt_.time(), std::move(platform),
                                         ControllerOptions{"/opt/zolve", std::move(timings)});
        events_.emplace(controller_->take_events());
        monitor_ = controller_->spawn_child_exit_monitor();
    }

    Controller& controller() { return *controller_; }
    std::uint64_t wall_ms() const { return rt_.time()->wall_ms(); }
    time::Instant now() const { return rt_.time()->now(); }
    void idle() { rt_.run_until_idle(); }
    void advance(time::Duration span) { rt_.advance(span); }

    void start() { rt_.block_on(controller_->start()); }
    void stop() { rt_.block_on(controller_->stop()); }
    // Runs (moving virtual time on) until the phase is `status`.
    void run_until(VpnStatus status) {
        rt_.block_on(until_status(controller_->subscribe_status(), status));
    }
    void connect() {
        controller_->save_config(std::string(kConfig));
        start();
        run_until(VpnStatus::Connected);
    }

    // Does not wait: errors that are still being produced by pending tasks are not returned until
    // the runtime has run.
    std::vector<VpnError> take_errors() {
        std::vector<VpnError> out;
        while (auto error = events_->errors.try_recv()) {
            out.push_back(std::move(*error));
        }
        return out;
    }
    std::vector<std::string> take_error_codes() {
        std::vector<std::string> codes;
        for (auto& error : take_errors()) {
            codes.push_back(error.code);
        }
        return codes;
    }
    int take_fresh_config_requests() {
        int count = 0;
        while (events_->fresh_config.try_recv()) {
            ++count;
        }
        return count;
    }
    // The undo and teardown calls made since the log was last cleared, with
    // "stop engine" and "stop tunnel" for the children.
    std::vector<std::string> undo_calls() const {
        // "stop_child " is 11 characters, so substr(11) leaves the child id, which is then named
        // by whether the fakes started it as the engine.
        auto calls = fakes_.log->matching(
            {"leak_guard disable", "restore_dns", "delete_route", "stop_child"});
        for (auto& call : calls) {
            if (call.starts_with("stop_child ")) {
                const auto id = std::stoull(call.substr(11));
                call = fakes_.children->is_engine(id) ? "stop engine" : "stop tunnel";
            }
        }
        return calls;
    }

    // Returns at once when the status is already `wanted`, and otherwise waits for each change and
    // checks it again.
    static async::Awaitable<void> until_status(async::WatchReceiver<VpnStatus> status,
                                               VpnStatus wanted) {
        while (status.borrow_and_mark_seen() != wanted) {
            co_await status.changed();
        }
    }

    // Declared first: tasks still pending die with it, after everything else.
    async::TestRuntime rt_;
    // Captures the service log for the `logs_.contains` checks in the tests.
    service::log::LogCapture logs_;
    // Built on the runtime's time so that the fake clocks follow virtual time.
    service::fakes::FakePlatform fakes_{rt_.time()};
    std::shared_ptr<Controller> controller_;
    // Optional because the events can only be taken from a controller that exists, and they are
    // replaced with each new controller.
    std::optional<ControllerEvents> events_;
    async::TaskHandle<void> monitor_;
};

}  // namespace zolve::controller::testing
