// The controller on the multi-threaded runtime, with requests, exits and
// drops arriving from several threads at once. Run under TSan in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/fakes/fake_platform.hpp"
#include "zolve/testing/engine_config.hpp"

namespace zolve::controller {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kConfig = ::zolve::testing::kEngineConfig;

// Cuts the settle, probe, reconnect and no-network recheck pauses to one millisecond and the
// fresh-configuration wait to five, so that on real time the tests below go through many connects
// and reconnects in well under a second.
ControllerTimings quick_timings() {
    ControllerTimings timings;
    timings.settle_delay = 1ms;
    timings.probe_pause = 1ms;
    timings.reconnect_pauses = {1ms, 1ms, 1ms};
    timings.no_network_recheck = 1ms;
    timings.fresh_config_wait = 5ms;
    return timings;
}

// Reads the current status and marks it seen before awaiting any change, so it returns at once if
// the status is already `wanted`; a status that comes and goes between two reads is never
// observed.
async::Awaitable<void> until_status(async::WatchReceiver<VpnStatus> status, VpnStatus wanted) {
    while (status.borrow_and_mark_seen() != wanted) {
        co_await status.changed();
    }
}

// Four threads each run their body 60 times and race starts, stops, child exits, drop verdicts,
// expiry changes and pings against one controller; afterwards a shutdown must leave no child,
// route, leak guard, watch or physical address behind.
TEST(ControllerConcurrent, RequestsExitsAndDropsFromManyThreadsLeaveNothingBehind) {
    auto runtime = async::Runtime::start({.worker_threads = 4, .blocking_threads = 2});
    ASSERT_TRUE(runtime.has_value());
    auto& rt = **runtime;
    service::fakes::FakePlatform fakes(time::real_time());
    auto controller = Controller::create(
        rt.executor(), time::real_time(),
        ControllerPlatform{fakes.children, fakes.network, fakes.leak_guard, fakes.pinger,
                           fakes.probe, fakes.watchers, fakes.clock, fakes.watch_loop->loop()},
        ControllerOptions{"/opt/zolve", quick_timings()});
    auto events = controller->take_events();
    // Child exits reach the controller only through this monitor task; it is aborted before the
    // controller is released at the end.
    auto monitor = controller->spawn_child_exit_monitor();
    controller->save_config(std::string(kConfig));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Every thread spins on `go` until all four exist, so their bodies overlap from the first
    // iteration instead of running one after another.
    const auto each = [&](auto body) {
        threads.emplace_back([&go, body] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 60; ++i) {
                body(i);
            }
        });
    };
    each([&](int) { rt.block_on(controller->start()); });
    // Stops on every third iteration (i = 0, 3, …, 57: 20 stops), sleeping 200 µs each time so
    // that starts can get between them.
    each([&](int i) {
        if (i % 3 == 0) {
            rt.block_on(controller->stop());
        }
        std::this_thread::sleep_for(200us);
    });
    each([&](int i) {
        // Ends the latest engine on every fifth iteration once one exists (at most 12 exits) and
        // sends a drop verdict on every iteration, whether or not a watch is waiting.
        if (auto engine = fakes.children->last_engine(); engine && i % 5 == 0) {
            fakes.children->exit_child(*engine, 1);
        }
        fakes.watch_loop->drop(platform::DropReason::TrafficStopped);
        std::this_thread::sleep_for(100us);
    });
    each([&](int i) {
        // Sets the expiry 60 s past the fake clock and clears it again on even iterations, so
        // expiry changes race with the connects.
        controller->set_session_expiry(static_cast<std::int64_t>(fakes.clock->now_ms()) + 60'000);
        if (i % 2 == 0) {
            controller->clear_session_expiry();
        }
        (void)controller->status();
        (void)controller->physical_address();
        rt.block_on(controller->ping("192.0.2.1", 1ms));
    });
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }

    rt.block_on(controller->shutdown());
    EXPECT_EQ(controller->status(), VpnStatus::Disconnected);
    EXPECT_TRUE(fakes.children->running().empty());
    EXPECT_TRUE(fakes.network->installed_routes().empty());
    EXPECT_FALSE(fakes.leak_guard->in_force());
    EXPECT_EQ(fakes.watch_loop->waiting(), 0u);
    EXPECT_FALSE(controller->physical_address().has_value());
    // Which errors appear depends on the interleaving, so each one is checked only for having a
    // code.
    while (auto error = events.errors.try_recv()) {
        EXPECT_FALSE(error->code.empty());
    }
    monitor.abort();
    controller.reset();
    rt.shutdown();
}

TEST(ControllerConcurrent, DropReconnectsOnTheMultiThreadedRuntime) {
    auto runtime = async::Runtime::start({.worker_threads = 4, .blocking_threads = 2});
    ASSERT_TRUE(runtime.has_value());
    auto& rt = **runtime;
    service::fakes::FakePlatform fakes(time::real_time());
    auto controller = Controller::create(
        rt.executor(), time::real_time(),
        ControllerPlatform{fakes.children, fakes.network, fakes.leak_guard, fakes.pinger,
                           fakes.probe, fakes.watchers, fakes.clock, fakes.watch_loop->loop()},
        ControllerOptions{"/opt/zolve", quick_timings()});
    auto events = controller->take_events();
    auto monitor = controller->spawn_child_exit_monitor();
    controller->save_config(std::string(kConfig));
    for (int round = 0; round < 20; ++round) {
        rt.block_on(controller->start());
        rt.block_on(until_status(controller->subscribe_status(), VpnStatus::Connected));
        // The tunnel, not the engine, is ended here, with the round number as its exit code.
        fakes.children->exit_child(*fakes.children->last_tunnel(), round);
        // The reconnect's watch is the sign it came back; Connecting may pass unseen.
        const auto watches = static_cast<std::size_t>(2 * (round + 1));
        while (fakes.watch_loop->started() < watches) {
            std::this_thread::sleep_for(100us);
        }
        rt.block_on(until_status(controller->subscribe_status(), VpnStatus::Connected));
        rt.block_on(controller->stop());
    }
    // Each round's exit produces exactly one TUNNEL_DROPPED warning, so 20 rounds give 20.
    std::size_t dropped = 0;
    while (auto error = events.errors.try_recv()) {
        EXPECT_EQ(error->code, "TUNNEL_DROPPED");
        ++dropped;
    }
    EXPECT_EQ(dropped, 20u);
    EXPECT_TRUE(fakes.children->running().empty());
    EXPECT_TRUE(fakes.network->installed_routes().empty());
    monitor.abort();
    controller.reset();
    rt.shutdown();
}

}  // namespace
}  // namespace zolve::controller
