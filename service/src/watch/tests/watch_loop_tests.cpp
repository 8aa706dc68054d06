// The watch of a connected tunnel on virtual time: when it probes, and which
// verdict it reaches when.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/fake_network_watch.hpp"
#include "zolve/service/fakes/fake_probes.hpp"
#include "zolve/service/watch/watch_loop.hpp"

namespace zolve::watch {
namespace {

using namespace std::chrono_literals;
using platform::BestRoute;
using platform::DropReason;
namespace notice = platform::change_notice;

// The tunnel's index; probes() counts the call-log entries that name it.
constexpr platform::InterfaceIndex kTunnel = 9;
// The physical route recorded at connect: interface 2, its gateway and a source address.
const BestRoute kPhysical{2, {{192, 168, 1, 1}}, {{192, 168, 1, 20}}};
// Both current routes match the recorded one, so nothing misfits.
const CurrentRoutes kUnchanged{kPhysical, kPhysical};
// A route that leaves through the tunnel itself, with no gateway.
const BestRoute kThroughTunnel{kTunnel, {}, {{198, 18, 0, 1}}};

// Changes only the route to the server, keeping the physical default as recorded; physical_default
// below does the reverse.
CurrentRoutes to_server(BestRoute route) {
    return CurrentRoutes{route, kPhysical};
}
CurrentRoutes physical_default(BestRoute route) {
    return CurrentRoutes{kPhysical, route};
}

class WatchLoopTest : public ::testing::Test {
  protected:
    WatchLoopTest() {
        // The fake probe runs on the test's virtual clock and writes each call to the shared log.
        probe_ = std::make_shared<service::fakes::FakeConnectivityProbe>(time(), log_);
        route_ = kUnchanged;
    }

    std::shared_ptr<time::VirtualTime> time() const { return runtime_.time(); }

    // Starts the loop; `watcher` null stands for a watcher whose queue is
    // closed from the start.
    void start(bool with_notices = true) {
        auto [sender, receiver] = async::oneshot<DropReason>();
        verdict_ = std::move(receiver);
        // The pointer is taken before closing, so even with notices off the loop gets the watcher,
        // only with its queue already closed.
        std::shared_ptr<platform::NetworkWatcher> watcher = watcher_;
        if (!with_notices) {
            watcher_->close();
        }
        // Counts each route check and answers with route_ as it is at that moment, so tests can
        // set route_ before start.
        RouteCheck check = [this]() -> async::Awaitable<Result<CurrentRoutes>> {
            ++route_checks_;
            co_return route_;
        };
        auto tunnel_routes = [this]() -> async::Awaitable<Result<void>> {
            co_return tunnel_routes_;
        };
        platform::WatchLoopInputs inputs{std::move(watcher), probe_,       {}, kTunnel, kPhysical,
                                         std::move(sender),  tunnel_routes};
        // Verdict times are measured from here.
        started_at_ = time()->now();
        task_ = runtime_.spawn(watch_loop(time(), std::move(inputs), std::move(check)));
    }

    // Runs until the verdict or `limit`; gives the verdict and when it came.
    std::optional<DropReason> run_for(time::Duration limit) {
        const auto deadline = time()->now() + limit;
        // Advances in 100 ms steps, so a verdict's time is known to within one step, and stops at
        // the first step where the verdict is ready.
        while (time()->now() < deadline && !verdict_->is_ready()) {
            runtime_.advance(100ms);
        }
        // Measured from the start, so it includes time spent in earlier run_for calls.
        verdict_at_ = time()->now() - started_at_;
        return verdict_->try_receive();
    }

    std::size_t probes() const { return log_->count("probe 9"); }

    async::TestRuntime runtime_;
    std::shared_ptr<service::fakes::CallLog> log_ = std::make_shared<service::fakes::CallLog>();
    std::shared_ptr<service::fakes::FakeConnectivityProbe> probe_;
    std::shared_ptr<service::fakes::FakeNetworkWatcher> watcher_ =
        std::make_shared<service::fakes::FakeNetworkWatcher>();
    Result<CurrentRoutes> route_ = CurrentRoutes{};
    // What the check that traffic goes through the tunnel finds.
    Result<void> tunnel_routes_ = ok();
    int route_checks_ = 0;
    std::optional<async::OneShotReceiver<DropReason>> verdict_;
    async::TaskHandle<void> task_;
    time::Instant started_at_{};
    time::Duration verdict_at_{};
};

// Checks at 14.9 s (no probe yet), at 15.1 s (the probe at 15 s) and at 45.1 s (probes at 15, 30
// and 45 s).
TEST_F(WatchLoopTest, FirstProbeFallsFifteenSecondsAfterTheStartThenEveryFifteen) {
    start();
    EXPECT_EQ(run_for(14900ms), std::nullopt);
    EXPECT_EQ(probes(), 0u);
    EXPECT_EQ(run_for(200ms), std::nullopt);
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(run_for(30s), std::nullopt);
    EXPECT_EQ(probes(), 3u);
}

// Each probe fails 5 s after it starts. The probe at 15 s fails at 20 s and the one at 30 s fails
// at 35 s, the second failure in a row, so the verdict falls between 30 and 35 s after two probes.
TEST_F(WatchLoopTest, TunnelThatCarriesNothingStopsAtTheSecondFailedProbe) {
    probe_->answers.set_default(false, 5s);
    start();
    EXPECT_EQ(run_for(60s), DropReason::TrafficStopped);
    EXPECT_GE(verdict_at_, 30s);
    EXPECT_LE(verdict_at_, 35s);
    EXPECT_EQ(probes(), 2u);
    // The loop may need one more idle run after sending its verdict before it finishes.
    EXPECT_TRUE(task_.is_finished() || (runtime_.run_until_idle(), task_.is_finished()));
}

// The answers are false, true, false, then true for good, so there are never two failures in a row
// and no verdict comes in 120 s. Ticks from 15 s to 120 s give eight probes.
TEST_F(WatchLoopTest, AFailureFollowedByASuccessResetsTheCount) {
    probe_->answers.push(false);
    probe_->answers.push(true);
    probe_->answers.push(false);
    probe_->answers.set_default(true);
    start();
    EXPECT_EQ(run_for(120s), std::nullopt);
    EXPECT_GE(probes(), 8u);
}

// Failures never pile up, so no verdict comes; ticks from 15 s through 105 s alone give seven
// probes.
TEST_F(WatchLoopTest, ProbeCancelledByTheNextTickCountsNeitherWay) {
    // Each probe outlives the interval: the next tick drops it unanswered.
    probe_->answers.set_default(false, 20s);
    start();
    EXPECT_EQ(run_for(120s), std::nullopt);
    EXPECT_GE(probes(), 7u);
}

// One notice, the routes the check then finds, the verdict expected, and what the tunnel-route
// check returns.
struct NoticeCase {
    std::string name;
    platform::ChangeNotice notice;
    Result<CurrentRoutes> route_now;
    std::optional<DropReason> verdict;
    Result<void> tunnel_routes = ok();
};

class WatchLoopNotices : public WatchLoopTest, public ::testing::WithParamInterface<NoticeCase> {};

// The notice comes at 2 s, long before the first probe at 15 s, so any verdict here comes from the
// notice alone and no probe runs.
TEST_P(WatchLoopNotices, GiveTheirVerdictAtOnce) {
    route_ = GetParam().route_now;
    tunnel_routes_ = GetParam().tunnel_routes;
    start();
    runtime_.advance(2s);
    watcher_->notify(GetParam().notice);
    EXPECT_EQ(run_for(1s), GetParam().verdict);
    if (GetParam().verdict) {
        EXPECT_LT(verdict_at_, 3s);
    }
    EXPECT_EQ(probes(), 0u);
}

// Only the tunnel going down gives AdapterDown. Another link going down or a route change leads to
// checks, and a route misfit, a failed route read or a failed tunnel-route check gives
// NetworkChanged.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, WatchLoopNotices,
    ::testing::Values(
        NoticeCase{"TunnelDown", notice::InterfaceDown{kTunnel}, kUnchanged,
                   DropReason::AdapterDown},
        NoticeCase{"OtherLinkDownRoutesStand", notice::InterfaceDown{kTunnel + 1}, kUnchanged,
                   std::nullopt},
        // The physical link went down and its routes with it: the server is
        // now reached through the tunnel's own routes.
        NoticeCase{"PhysicalLinkDown", notice::InterfaceDown{kPhysical.interface_index},
                   to_server(kThroughTunnel), DropReason::NetworkChanged},
        NoticeCase{"SameRoute", notice::RouteChanged{}, kUnchanged, std::nullopt},
        // The source address is not compared.
        NoticeCase{"SameRouteNewSource", notice::RouteChanged{},
                   to_server(BestRoute{2, kPhysical.next_hop, {{192, 168, 1, 99}}}), std::nullopt},
        NoticeCase{"HostRouteGone", notice::RouteChanged{}, to_server(kThroughTunnel),
                   DropReason::NetworkChanged},
        NoticeCase{"ServerThroughOtherGateway", notice::RouteChanged{},
                   to_server(BestRoute{2, {{192, 168, 1, 254}}, kPhysical.source}),
                   DropReason::NetworkChanged},
        NoticeCase{"DefaultThroughOtherGateway", notice::RouteChanged{},
                   physical_default(BestRoute{2, {{192, 168, 1, 254}}, kPhysical.source}),
                   DropReason::NetworkChanged},
        NoticeCase{"DefaultOnOtherInterface", notice::RouteChanged{},
                   physical_default(BestRoute{3, kPhysical.next_hop, kPhysical.source}),
                   DropReason::NetworkChanged},
        NoticeCase{"NoRouteNow", notice::RouteChanged{}, fail("no default route"),
                   DropReason::NetworkChanged},
        // The server's route as it was, but the split routes deleted from
        // outside: traffic leaves past the tunnel.
        NoticeCase{"TrafficLeavesOutsideTheTunnel", notice::RouteChanged{}, kUnchanged,
                   DropReason::NetworkChanged,
                   fail("traffic to 1.1.1.1 leaves via 192.168.1.1 dev eth0, outside the tunnel")},
        NoticeCase{"TunnelRoutesUnreadable", notice::RouteChanged{}, kUnchanged,
                   DropReason::NetworkChanged, fail("RTM_GETROUTE failed: No buffer space")},
        NoticeCase{"OtherLinkDownTrafficLeavesOutside", notice::InterfaceDown{kTunnel + 1},
                   kUnchanged, DropReason::NetworkChanged,
                   fail("traffic to 1.1.1.1 leaves via 192.168.1.1 dev eth0, outside the tunnel")}),
    [](const auto& param_info) { return param_info.param.name; });

// With the notice queue closed, probes still run: the probes at 15 s and 30 s fail at once, so the
// verdict comes at exactly 30 s.
TEST_F(WatchLoopTest, WithoutNoticesItStillProbes) {
    probe_->answers.set_default(false);
    start(false);
    EXPECT_EQ(run_for(60s), DropReason::TrafficStopped);
    EXPECT_EQ(verdict_at_, 30s);
}

// Aborted after the first probe at 15 s: the receiver is ready but holds no verdict.
TEST_F(WatchLoopTest, AbortedLoopSendsNothing) {
    start();
    runtime_.advance(16s);
    task_.abort();
    runtime_.run_until_idle();
    EXPECT_TRUE(verdict_->is_ready());
    EXPECT_EQ(verdict_->try_receive(), std::nullopt);
}

// make_watch_loop builds each watch's route check from its inputs. Here the check always fails,
// and a failed route read counts as a change, so one route notice gives NetworkChanged; the
// factory also saw the tunnel's index.
TEST(WatchLoopFactory, BuildsTheRouteCheckFromTheInputs) {
    async::TestRuntime runtime;
    auto log = std::make_shared<service::fakes::CallLog>();
    auto watcher = std::make_shared<service::fakes::FakeNetworkWatcher>();
    platform::InterfaceIndex seen_tunnel = 0;
    auto loop = make_watch_loop(runtime.time(), [&](const platform::WatchLoopInputs& inputs) {
        seen_tunnel = inputs.tunnel_interface;
        return RouteCheck(
            []() -> async::Awaitable<Result<CurrentRoutes>> { co_return fail("gone"); });
    });
    auto [sender, receiver] = async::oneshot<DropReason>();
    auto task = runtime.spawn(loop(platform::WatchLoopInputs{
        watcher,
        std::make_shared<service::fakes::FakeConnectivityProbe>(runtime.time(), log),
        {},
        kTunnel,
        kPhysical,
        std::move(sender),
        {}}));
    watcher->notify(notice::RouteChanged{});
    EXPECT_EQ(runtime.block_on(receiver.receive()), DropReason::NetworkChanged);
    EXPECT_EQ(seen_tunnel, kTunnel);
}

}  // namespace
}  // namespace zolve::watch
