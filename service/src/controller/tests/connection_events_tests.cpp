// What happens to a connection from outside: child exits, the watch's
// verdict and the passing of the session expiry.

#include "controller_fixture.hpp"

namespace zolve::controller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConnectionEventsTest : public ControllerFixture {
  protected:
    std::int64_t expiry_in(std::int64_t ms) { return static_cast<std::int64_t>(wall_ms()) + ms; }
};

TEST_F(ConnectionEventsTest, ChildExitWhileConnectedDropsAndReconnectsWithoutAnExitEvent) {
    struct Case {
        bool engine;
        std::optional<std::int32_t> code;
        std::vector<std::string> output;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {true,
         1,
         {"a", "b", "c", "d", "e", "f"},
         "The VPN engine stopped unexpectedly (exit code 1).\nLast output:\nb\nc\nd\ne\nf"},
        {false, std::nullopt, {}, "The tunnel stopped unexpectedly (it was terminated)."},
        {true,
         -1073741819,
         {"x"},
         "The VPN engine stopped unexpectedly (exit code -1073741819).\nLast output:\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        connect();
        const auto id =
            c.engine ? *fakes_.children->last_engine() : *fakes_.children->last_tunnel();
        fakes_.children->set_output(id, c.output);
        fakes_.log->clear();
        fakes_.children->exit_child(id, c.code);
        idle();
        EXPECT_EQ(controller().status(), VpnStatus::Connecting);
        EXPECT_THAT(take_errors(),
                    ElementsAre(VpnError::warning(
                        "TUNNEL_DROPPED",
                        "The VPN connection dropped; reconnecting. Reason: " + c.reason)));
        EXPECT_TRUE(logs_.contains("tunnel dropped: " + c.reason));
        run_until(VpnStatus::Connected);
        // The teardown ran first, keeping the guard, and its exits matched
        // nothing.
        EXPECT_EQ(undo_calls().front(), "restore_dns 9");
        EXPECT_EQ(fakes_.log->count("leak_guard disable"), 0u);
        EXPECT_THAT(take_errors(), IsEmpty());
        EXPECT_EQ(fakes_.log->count("start_engine"), 1u);
        stop();
    }
}

TEST_F(ConnectionEventsTest, ChildExitWhileFirstConnectingReportsItAndStops) {
    fakes_.network->listeners.push(ok(), 20s);
    controller().save_config(std::string(kConfig));
    start();
    advance(2s);
    fakes_.children->set_output(*fakes_.children->last_engine(), {"bind failed"});
    fakes_.children->exit_child(*fakes_.children->last_engine(), 23);
    run_until(VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(),
                ElementsAre(VpnError::error("XRAY_EXITED",
                                            "The VPN engine stopped unexpectedly (exit code "
                                            "23).\nLast output:\nbind failed")));
    EXPECT_TRUE(fakes_.children->running().empty());
}

TEST_F(ConnectionEventsTest, ExitsOfOtherChildrenAndDuringTeardownAreIgnored) {
    connect();
    fakes_.children->queue_exit({999, 1});  // never ours
    idle();
    EXPECT_EQ(controller().status(), VpnStatus::Connected);

    // An exit during a teardown is expected; after it the ids are gone.
    const auto tunnel = *fakes_.children->last_tunnel();
    fakes_.children->stop_delay = 2s;
    auto stopping = controller().stop_connection();
    idle();
    fakes_.children->exit_child(tunnel, 9);
    rt_.block_on(Controller::wait_for_completion(std::move(*stopping)));
    fakes_.children->queue_exit({tunnel, 9});
    idle();
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(), IsEmpty());
}

TEST_F(ConnectionEventsTest, ExitAfterTheAttemptWasCancelledIsIgnored) {
    fakes_.network->listeners.push(ok(), 20s);
    fakes_.children->stop_delay = 1s;
    controller().save_config(std::string(kConfig));
    start();
    advance(1s);
    const auto engine = *fakes_.children->last_engine();
    auto stopping = controller().stop_connection();
    fakes_.children->exit_child(engine, 1);  // while the undo is still to come
    rt_.block_on(Controller::wait_for_completion(std::move(*stopping)));
    EXPECT_THAT(take_errors(), IsEmpty());
}

TEST_F(ConnectionEventsTest, DropVerdictReconnectsOnceAndIsIgnoredWhenStaleOrStopped) {
    connect();
    EXPECT_EQ(fakes_.watch_loop->waiting(), 1u);
    ASSERT_TRUE(fakes_.watch_loop->drop(platform::DropReason::TrafficStopped));
    idle();
    EXPECT_THAT(take_errors(), ElementsAre(VpnError::warning(
                                   "TUNNEL_DROPPED",
                                   "The VPN connection dropped; reconnecting. Reason: internet "
                                   "traffic stopped getting through the tunnel")));
    run_until(VpnStatus::Connected);
    EXPECT_EQ(fakes_.watch_loop->started(), 2u);
    EXPECT_EQ(fakes_.watch_loop->waiting(), 1u);  // the first watch went with its connection

    stop();
    EXPECT_EQ(fakes_.watch_loop->waiting(), 0u);
    EXPECT_FALSE(fakes_.watch_loop->drop(platform::DropReason::AdapterDown));
    idle();
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(), IsEmpty());
}

// A verdict that was on its way as its watch was retired (the engine's exit
// dropped the connection meanwhile) arrives once the reconnect is up: it is
// the earlier connection's, and leaves this one alone.
TEST_F(ConnectionEventsTest, AVerdictOfARetiredWatchLeavesTheNextConnection) {
    fakes_.watch_loop->keep_late_verdicts();
    connect();
    fakes_.children->exit_child(*fakes_.children->last_engine(), 1);
    idle();
    run_until(VpnStatus::Connected);
    ASSERT_EQ(fakes_.watch_loop->started(), 2u);
    EXPECT_THAT(take_error_codes(), ElementsAre("TUNNEL_DROPPED"));
    ASSERT_TRUE(fakes_.watch_loop->send_late_verdict(0, platform::DropReason::TrafficStopped));
    idle();
    EXPECT_EQ(controller().status(), VpnStatus::Connected);
    EXPECT_THAT(take_errors(), IsEmpty());
    EXPECT_EQ(fakes_.watch_loop->waiting(), 1u);
}

// The watch makes the connect's own check that traffic goes through the
// tunnel, on the connection's tunnel.
TEST_F(ConnectionEventsTest, TheWatchChecksThatTrafficStillGoesThroughTheTunnel) {
    connect();
    const auto tunnel_routes = fakes_.watch_loop->last_tunnel_routes();
    ASSERT_TRUE(tunnel_routes);
    EXPECT_TRUE(rt_.block_on(tunnel_routes()));
    // The split routes are gone: traffic takes the physical default route.
    fakes_.network->routes_to.set_default(FakeNetworkOps::default_route());
    EXPECT_EQ(rt_.block_on(tunnel_routes()),
              fail("traffic to 1.1.1.1 leaves via 192.168.1.1 dev eth0, outside the tunnel"));
}

TEST_F(ConnectionEventsTest, FactoryFailureOnlyWarnsAndTheConnectionStillComesUp) {
    fakes_.watchers->creations.push(fail("socket(NETLINK_ROUTE) failed: Too many open files"));
    connect();
    EXPECT_TRUE(
        logs_.contains("warning: cannot watch for network changes: socket(NETLINK_ROUTE) failed: "
                       "Too many open files"));
    EXPECT_TRUE(fakes_.watch_loop->last_had_watcher());
}

TEST_F(ConnectionEventsTest, DropCloseToTheExpiryStopsInsteadOfReconnecting) {
    struct Case {
        std::int64_t left_ms;
        VpnStatus after;
    };
    for (const auto& c : {Case{5000, VpnStatus::Disconnected}, Case{0, VpnStatus::Disconnected},
                          Case{5001, VpnStatus::Connecting}}) {
        SCOPED_TRACE(c.left_ms);
        connect();
        logs_.clear();
        // The timer is set after the connect so its first wake is still ahead.
        controller().set_session_expiry(expiry_in(c.left_ms));
        fakes_.watch_loop->drop(platform::DropReason::NetworkChanged);
        idle();
        const bool reconnecting = c.after == VpnStatus::Connecting;
        EXPECT_EQ(take_error_codes().size(), reconnecting ? 1u : 0u);
        if (c.left_ms > 0) {
            // At 0 the timer itself may stop the tunnel first; either way no reconnect.
            EXPECT_EQ(logs_.contains("the session is about to expire: not reconnecting"),
                      !reconnecting);
        }
        if (!reconnecting) {
            run_until(VpnStatus::Disconnected);
        }
        EXPECT_EQ(controller().status(), c.after);
        stop();
        controller().clear_session_expiry();
    }
}

TEST_F(ConnectionEventsTest, ExpiryStopsTheConnectionWhenItPassesAndLaterStartsAreRefused) {
    connect();
    const auto began = now();
    controller().set_session_expiry(expiry_in(45'000));
    run_until(VpnStatus::Disconnected);
    EXPECT_EQ(now() - began, 45s);  // woke at 30 s, then slept the last 15 s
    EXPECT_THAT(take_errors(), IsEmpty());
    start();
    EXPECT_THAT(take_error_codes(), ElementsAre("SESSION_EXPIRED"));
}

TEST_F(ConnectionEventsTest, NegativeExpiryHasLongPassedEverywhere) {
    // A signed expiry before 1970 against the unsigned wall clock: passed, never
    // a distant future.
    controller().save_config(std::string(kConfig));
    controller().set_session_expiry(-1);
    start();
    EXPECT_THAT(take_error_codes(), ElementsAre("SESSION_EXPIRED"));

    controller().clear_session_expiry();
    connect();
    controller().set_session_expiry(-1);
    fakes_.watch_loop->drop(platform::DropReason::NetworkChanged);
    run_until(VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(), IsEmpty());  // no TUNNEL_DROPPED: no reconnect
    EXPECT_TRUE(fakes_.children->running().empty());
}

TEST_F(ConnectionEventsTest, ExpiryTimerNoticesAWallClockJumpAtItsNextRead) {
    connect();
    const auto began = now();
    controller().set_session_expiry(expiry_in(3'600'000));
    advance(5s);
    rt_.time()->set_wall_ms(wall_ms() + 7'200'000);
    run_until(VpnStatus::Disconnected);
    EXPECT_EQ(now() - began, 30s);
}

TEST_F(ConnectionEventsTest, ReplacedExpiryTimerDoesNothing) {
    connect();
    controller().set_session_expiry(expiry_in(10'000));
    controller().set_session_expiry(expiry_in(100'000));
    advance(60s);
    EXPECT_EQ(controller().status(), VpnStatus::Connected);
    run_until(VpnStatus::Disconnected);
}

}  // namespace
}  // namespace zolve::controller::testing
