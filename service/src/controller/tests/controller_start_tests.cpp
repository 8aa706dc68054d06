// Start and stop as the request server drives them, and a full connect.

#include "controller_fixture.hpp"
#include "zolve/service/controller/engine_config_rewrite.hpp"

namespace zolve::controller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ControllerStartTest : public ControllerFixture {};

// "invalid and expired" shows the order: the configuration "{}" would fail validity, but the
// expiry 5 ms in the past is checked first, so only SESSION_EXPIRED is reported. An expiry equal
// to now counts as passed, while one 1 ms ahead lets the start through.
TEST_F(ControllerStartTest, ChecksConfigurationThenExpiryThenValidityAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::optional<std::int64_t> expiry_from_now_ms;
        std::vector<std::string> codes;
        VpnStatus phase;
    };
    const std::vector<Case> cases = {
        {"nothing saved, expiry passed",
         std::nullopt,
         -1,
         {"CONFIG_MISSING"},
         VpnStatus::Disconnected},
        {"expiry equals now",
         std::string(kConfig),
         0,
         {"SESSION_EXPIRED"},
         VpnStatus::Disconnected},
        {"expiry one ms ahead", std::string(kConfig), 1, {}, VpnStatus::Connecting},
        {"invalid and expired",
         std::string("{}"),
         -5,
         {"SESSION_EXPIRED"},
         VpnStatus::Disconnected},
        {"invalid", std::string("[1]"), std::nullopt, {"CONFIG_INVALID"}, VpnStatus::Disconnected},
        {"valid, no expiry", std::string(kConfig), std::nullopt, {}, VpnStatus::Connecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so that a configuration or expiry saved by an earlier
        // case cannot carry over; the log is cleared so that a refused start can be shown to make
        // no platform call.
        make_controller();
        fakes_.log->clear();
        if (c.config) {
            controller().save_config(*c.config);
        }
        if (c.expiry_from_now_ms) {
            controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) +
                                            *c.expiry_from_now_ms);
        }
        // Subscribed before the start, so `has_changed` reveals whether the start moved the status
        // at all; a refused start must leave it untouched.
        auto status = controller().subscribe_status();
        start();
        EXPECT_EQ(take_error_codes(), c.codes);
        EXPECT_EQ(controller().status(), c.phase);
        EXPECT_EQ(status.has_changed(), c.phase != VpnStatus::Disconnected);
        if (c.phase == VpnStatus::Disconnected) {
            EXPECT_THAT(fakes_.log->calls(), IsEmpty());
        }
        stop();
    }
}

TEST_F(ControllerStartTest, ConnectRunsTheStepsInOrderAndStopTakesThemBackInTeardownOrder) {
    EXPECT_FALSE(controller().physical_address().has_value());
    connect();
    // The server's host route goes in through the physical interface before the engine starts.
    // Then the tunnel comes up and gets the split routes, DNS and the leak guard, and the probe
    // and watch come last.
    EXPECT_THAT(fakes_.log->calls(),
                ElementsAre("best_route 203.0.113.7", "interface_alias 2",
                            std::string("add_route ") + std::string(kHostRoute), "start_engine",
                            "wait_for_listener 127.0.0.1:10808", "start_tunnel",
                            "wait_for_adapter Zolve", "add_route split dev 9", "route_to 1.1.1.1",
                            "route_to 1.0.0.1", "route_to 149.112.112.112", "set_dns 9 8.8.8.8",
                            "flush_dns_cache", "leak_guard enable", "flush_dns_cache", "probe 9",
                            "watcher create", "watch_loop start"));
    // hev.yml byte for byte: MTU 8500, the quoted udp value, a final line feed.
    EXPECT_THAT(fakes_.children->tunnel_configs(),
                ElementsAre("tunnel:\n  name: Zolve\n  guid: 1fe03a08-5f09-4632-a920-0fa6b214a597\n"
                            "  mtu: 8500\n  ipv4: 198.18.0.1\nsocks5:\n  port: 10808\n"
                            "  address: 127.0.0.1\n  udp: 'udp'\nmisc:\n  log-level: warn\n"));
    EXPECT_THAT(fakes_.leak_guard->last_rules(),
                ElementsAre(platform::LeakGuardRule{platform::leak_guard_rule::TunnelDns{9}},
                            platform::LeakGuardRule{
                                platform::leak_guard_rule::Engine{"/opt/zolve/zolve-core"}},
                            platform::LeakGuardRule{platform::leak_guard_rule::Loopback{}},
                            platform::LeakGuardRule{platform::leak_guard_rule::BlockDns{}},
                            platform::LeakGuardRule{platform::leak_guard_rule::BlockIpv6{9}}));
    // The engine gets the configuration bound to the physical interface.
    ASSERT_EQ(fakes_.children->engine_configs().size(), 1u);
    // The expected text is the checked configuration bound to "eth0", the interface of the fake
    // default route.
    EXPECT_EQ(fakes_.children->engine_configs()[0],
              bind_to_interface(check_engine_config(kConfig)->text, "eth0").value());
    EXPECT_EQ(controller().physical_address(), FakeNetworkOps::default_route().source);
    EXPECT_EQ(fakes_.watch_loop->last_server().to_string(), kServer);
    EXPECT_EQ(fakes_.watch_loop->last_tunnel_interface(), 9u);
    EXPECT_THAT(take_errors(), IsEmpty());

    // Starting again while connected changes nothing.
    auto status = controller().subscribe_status();
    // A start while connected must not even touch the status.
    start();
    EXPECT_FALSE(status.has_changed());

    fakes_.log->clear();
    stop();
    // The stop is answered only after the whole teardown, DNS flush included.
    EXPECT_THAT(fakes_.log->calls(),
                ElementsAre("leak_guard disable", "restore_dns 9", "delete_route split dev 9",
                            std::string("delete_route ") + std::string(kHostRoute), "stop_child 2",
                            "stop_child 1", "flush_dns_cache"));
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_FALSE(controller().physical_address().has_value());
    EXPECT_TRUE(fakes_.children->running().empty());
    EXPECT_EQ(fakes_.watch_loop->waiting(), 0u);  // the watch left with Connected
}

TEST_F(ControllerStartTest, StopWhileDisconnectedHasNothingToWaitFor) {
    // An empty optional means that nothing was running, so a caller has no teardown to wait for.
    EXPECT_FALSE(controller().stop_connection().has_value());
}

// wait_for_completion yields true only if the sender sent true before it was dropped; a sender
// dropped still at false ends the wait with false.
TEST_F(ControllerStartTest, AWaitEndsDoneOnlyWhenTheWorkFinished) {
    struct Case {
        const char* name;
        bool finished;
    };
    for (const Case c : {Case{"finished", true}, Case{"abandoned", false}}) {
        auto completion = std::make_shared<async::WatchSender<bool>>(false);
        auto waiting = rt_.spawn(Controller::wait_for_completion(completion->subscribe()));
        idle();
        EXPECT_FALSE(waiting.is_finished()) << c.name;
        if (c.finished) {
            completion->send(true);
        }
        // Dropping the only sender is what ends a wait that was never sent true.
        completion.reset();
        EXPECT_EQ(rt_.block_on(waiting.join()), c.finished) << c.name;
    }
}

// The split route is deleted before the host route, so the queued results make the split deletion
// succeed and the host route's fail. The result is one warning, and the children are still
// stopped.
TEST_F(ControllerStartTest, FailedRouteRemovalWarnsAndTheTeardownGoesOn) {
    connect();
    fakes_.network->route_deletes.push(ok());
    fakes_.network->route_deletes.push(fail("RTM_DELROUTE failed: No such process"));
    stop();
    const auto errors = take_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], VpnError::warning("ROUTE_CLEANUP_FAILED",
                                           "A VPN route couldn't be removed: "
                                           "RTM_DELROUTE failed: No such process"));
    EXPECT_TRUE(fakes_.children->running().empty());
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
}

// The start is taken up only after the teardown has finished. With a 3 s stop delay for each of
// the two children, that takes at least 6 s of virtual time.
TEST_F(ControllerStartTest, StartWhileDisconnectingIsDecidedAfterTheTeardown) {
    connect();
    fakes_.children->stop_delay = 3s;
    auto stopping = controller().stop_connection();
    ASSERT_TRUE(stopping.has_value());
    EXPECT_EQ(controller().status(), VpnStatus::Disconnecting);
    const auto before = now();
    start();
    // Two children stopped one after the other, 3 s each.
    EXPECT_GE(now() - before, 6s);
    EXPECT_EQ(controller().status(), VpnStatus::Connecting);
    run_until(VpnStatus::Connected);
    EXPECT_EQ(fakes_.log->count("start_engine"), 2u);
}

// The first ping, with no connection, is answered with the queued 12.5 and has no source address;
// once connected, pings go out from the physical default route's source address.
TEST_F(ControllerStartTest, PingLeavesThroughThePhysicalRouteOnceOneIsKnown) {
    fakes_.pinger->answers.push(12.5);
    EXPECT_EQ(rt_.block_on(controller().ping("192.0.2.1", 1s)), 12.5);
    connect();
    rt_.block_on(controller().ping("192.0.2.1", 1s));
    const auto calls = fakes_.pinger->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].source.has_value());
    EXPECT_EQ(calls[1].source, FakeNetworkOps::default_route().source);
}

// After the shutdown the configuration is gone, so a later start fails with CONFIG_MISSING.
TEST_F(ControllerStartTest, ShutdownForgetsConfigurationAndExpiryAndWaitsForTheTeardown) {
    connect();
    controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) + 3'600'000);
    rt_.block_on(shutdown_controller(controller_));
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_TRUE(fakes_.children->running().empty());
    start();
    EXPECT_THAT(take_error_codes(), ElementsAre("CONFIG_MISSING"));
}

// The expiry is still an hour ahead after the stop, so the saved configuration lets the next start
// connect with no error.
TEST_F(ControllerStartTest, StopForAnEndedUserSessionKeepsConfigurationAndExpiry) {
    controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) + 3'600'000);
    connect();
    stop();
    start();
    EXPECT_THAT(take_errors(), IsEmpty());
    run_until(VpnStatus::Connected);
}

}  // namespace
}  // namespace zolve::controller::testing
