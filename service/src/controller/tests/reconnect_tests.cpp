// The reconnect of a dropped connection: pauses, the missing network, the
// fresh configuration, and the ways it ends.

#include "controller_fixture.hpp"

namespace zolve::controller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kNoRoute = "Couldn't set up the network routes for the VPN: no route";
constexpr std::string_view kSpawnFailed = "Couldn't start the VPN engine: spawn failed";

// Each test starts from a live connection dropped by connect_and_drop, drives the fake clock and
// the fakes to one outcome of the reconnect, and checks the logs, errors and fresh-configuration
// requests that outcome leaves.
class ReconnectTest : public ControllerFixture {
  protected:
    // Connects, scripts what the reconnect will meet, then drops the
    // connection; the TUNNEL_DROPPED warning is taken.
    void connect_and_drop(const std::function<void()>& script = [] {}) {
        connect();
        // The script runs after connect, so what it sets up (failing routes, probe answers, engine
        // starts) meets only the reconnect and not the first connection.
        script();
        // Both logs are cleared before the drop, so every count and lookup in a test covers only
        // what follows the drop.
        fakes_.log->clear();
        logs_.clear();
        ASSERT_TRUE(fakes_.watch_loop->drop(platform::DropReason::NetworkChanged));
        idle();
        EXPECT_THAT(take_error_codes(), ElementsAre("TUNNEL_DROPPED"));
    }
    // Counts the log lines that begin with `prefix`, for checks where the text after the prefix
    // varies, such as the failure cause.
    std::size_t log_count_starting(std::string_view prefix) const {
        std::size_t count = 0;
        for (const auto& line : logs_.lines()) {
            count += line.starts_with(prefix) ? 1u : 0u;
        }
        return count;
    }
};

TEST_F(ReconnectTest, NetworkThatReturnsIsNoticedAndTheSameAttemptConnects) {
    // Every route lookup fails from the drop on, so attempt 1 finds no network and the reconnect
    // pauses.
    connect_and_drop([&] { fakes_.network->best_routes.set_default(fail("no route")); });
    advance(30s);
    EXPECT_EQ(controller().status(), VpnStatus::Connecting);
    fakes_.network->best_routes.set_default(FakeNetworkOps::default_route());
    const auto back = now();
    fakes_.watchers->notify_all(platform::change_notice::RouteChanged{});
    run_until(VpnStatus::Connected);
    EXPECT_LT(now() - back, 10s);  // the notice, not the 10 s re-check
    EXPECT_EQ(logs_.count("reconnect paused: no network, waiting up to 120 s for it to return"),
              1u);
    // The counts are equal, so every attempt line since the drop is attempt 1 finding no network:
    // the pause held that one attempt and started no new ones.
    EXPECT_EQ(log_count_starting("reconnect attempt 1 found no network: "),
              log_count_starting("reconnect attempt "));
    EXPECT_TRUE(logs_.contains("reconnect attempt 1 found no network: " + std::string(kNoRoute)));
    EXPECT_THAT(take_errors(), IsEmpty());
    EXPECT_EQ(fakes_.watchers->live_watchers(), 1u);  // the connection's; the pause's one is gone
}

TEST_F(ReconnectTest, LeakGuardStaysInForceFromTheDropUntilTheNextConnection) {
    // Attempt 1 gets as far as its own guard and fails at the probes; then the
    // network is missing for a while before attempt 2 connects.
    connect_and_drop([&] {
        // With two failed probe answers and one good route, attempt 1 reaches its guard and fails
        // at the probes, and every later route lookup fails.
        fakes_.probe->answers.push(false);
        fakes_.probe->answers.push(false);
        fakes_.network->best_routes.push(FakeNetworkOps::default_route());
        fakes_.network->best_routes.set_default(fail("no route"));
    });
    bool gap = false;
    // The 160 steps of 250 ms sample the guard over 40 s; one sample with the guard lifted sets
    // `gap` for good.
    for (int step = 0; step < 160; ++step) {
        advance(250ms);
        gap = gap || !fakes_.leak_guard->in_force();
    }
    EXPECT_TRUE(
        logs_.contains("reconnect attempt 1 failed: Connected to the server, but no "
                       "internet traffic gets through."));
    EXPECT_EQ(log_count_starting("reconnect paused"), 1u);
    fakes_.network->best_routes.set_default(FakeNetworkOps::default_route());
    fakes_.watchers->notify_all(platform::change_notice::RouteChanged{});
    run_until(VpnStatus::Connected);
    EXPECT_FALSE(gap);
    EXPECT_TRUE(fakes_.leak_guard->in_force());
    EXPECT_EQ(fakes_.log->count("leak_guard disable"), 0u);
    // Two enables and no disable since the drop: the attempts turned the guard on again without
    // ever lifting it in between.
    EXPECT_EQ(fakes_.log->count("leak_guard enable"), 2u);
    // The guard is the new connection's again: a stop takes it down first.
    fakes_.log->clear();
    stop();
    EXPECT_FALSE(fakes_.leak_guard->in_force());
    ASSERT_FALSE(undo_calls().empty());
    EXPECT_EQ(undo_calls().front(), "leak_guard disable");
}

TEST_F(ReconnectTest, NoNetworkForTwoMinutesGivesUp) {
    connect_and_drop([&] { fakes_.network->best_routes.set_default(fail("no route")); });
    const auto began = now();
    // The 121 s to 122 s bounds allow the 120 s no-network wait plus the time before the pause
    // began.
    run_until(VpnStatus::Disconnected);
    EXPECT_GE(now() - began, 121s);
    EXPECT_LT(now() - began, 122s);
    // Re-checked every 10 s without notices.
    EXPECT_GE(fakes_.log->count("best_route"), 12u);
    EXPECT_THAT(take_errors(),
                ElementsAre(VpnError::error("RECONNECT_FAILED",
                                            "The VPN couldn't reconnect: no network for 120 s (" +
                                                std::string(kNoRoute) + ")")));
    EXPECT_EQ(log_count_starting("reconnect paused"), 1u);
    // Giving up for lack of a network asks for no fresh configuration.
    EXPECT_EQ(take_fresh_config_requests(), 0);
}

TEST_F(ReconnectTest, ThreeFailuresAskForAFreshConfigurationAndAStartTriesItOnce) {
    connect_and_drop([&] { fakes_.children->engine_starts.set_default(fail("spawn failed")); });
    const auto began = now();
    // The 7 s cover three failed attempts and their pauses, and the request for a fresh
    // configuration follows with no more time passing.
    advance(7s);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(
            logs_.contains(fmt::format("reconnect attempt {} failed: {}", n, kSpawnFailed)));
    }
    EXPECT_TRUE(logs_.contains("asking the app for a fresh VPN configuration"));
    EXPECT_EQ(take_fresh_config_requests(), 1);
    EXPECT_EQ(now() - began, 7s);

    fakes_.children->engine_starts.set_default(ok());
    std::string fresh(kConfig);
    fresh.replace(fresh.find("203.0.113.7"), 11, "203.0.113.8");
    fakes_.log->clear();
    controller().save_config(fresh);
    start();
    run_until(VpnStatus::Connected);
    EXPECT_EQ(fakes_.log->calls().front(), "best_route 203.0.113.8");
    EXPECT_THAT(take_errors(), IsEmpty());
    EXPECT_EQ(take_fresh_config_requests(), 0);
}

TEST_F(ReconnectTest, FailedLastTryOrNoFreshConfigurationEndsWithReconnectFailed) {
    struct Case {
        const char* name;
        bool send_start;
        std::string message;
        time::Duration took;
    };
    // 67 s is the 7 s of three failed attempts plus the 60 s wait for a fresh configuration; 17 s
    // means the try made by the start at 17 s fails at once and ends the reconnect.
    const std::vector<Case> cases = {
        {"no start within 60 s", false,
         "The VPN couldn't reconnect: no new VPN configuration arrived within 60 s", 67s},
        {"the last try fails", true, "The VPN couldn't reconnect: " + std::string(kSpawnFailed),
         17s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_and_drop([&] { fakes_.children->engine_starts.set_default(fail("spawn failed")); });
        const auto began = now();
        if (c.send_start) {
            advance(17s);
            start();
        }
        run_until(VpnStatus::Disconnected);
        EXPECT_EQ(now() - began, c.took);
        EXPECT_THAT(take_errors(), ElementsAre(VpnError::error("RECONNECT_FAILED", c.message)));
        EXPECT_EQ(take_fresh_config_requests(), 1);
        EXPECT_EQ(log_count_starting("reconnect attempt "), 3u);
        // The log line carries the same cause as the error message, with the message's leading
        // text cut off.
        EXPECT_TRUE(logs_.contains(
            "giving up reconnecting: " +
            c.message.substr(std::string_view("The VPN couldn't reconnect: ").size())));
        fakes_.children->engine_starts.set_default(ok());
    }
}

TEST_F(ReconnectTest, StopDuringAPauseEndsAtOnceWithoutAnError) {
    connect_and_drop([&] { fakes_.children->engine_starts.set_default(fail("spawn failed")); });
    advance(1500ms);  // attempt 1 failed at 1 s; now in the 2 s pause
    EXPECT_TRUE(logs_.contains("reconnect attempt 1 failed: " + std::string(kSpawnFailed)));
    const auto before = now();
    stop();
    // Stop returns with the fake clock unmoved. The 2 s pause after the failure at 1 s still had
    // 1.5 s to run, and stop does not wait it out.
    EXPECT_EQ(now(), before);
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(), IsEmpty());
    // The 120 s after the stop would cover further attempts and a request for a fresh
    // configuration, and none of them happens.
    advance(120s);
    EXPECT_EQ(take_fresh_config_requests(), 0);
    EXPECT_EQ(log_count_starting("reconnect attempt 2"), 0u);
}

TEST_F(ReconnectTest, StopDuringTheNoNetworkWaitEndsAtOnceWithoutAnError) {
    connect_and_drop([&] { fakes_.network->best_routes.set_default(fail("no route")); });
    advance(20s);
    EXPECT_EQ(log_count_starting("reconnect paused"), 1u);
    const auto before = now();
    stop();
    EXPECT_EQ(now(), before);
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
    EXPECT_THAT(take_errors(), IsEmpty());
    EXPECT_EQ(fakes_.watchers->live_watchers(), 0u);  // the pause's watcher went with it
    advance(200s);
    EXPECT_EQ(take_fresh_config_requests(), 0);
}

TEST_F(ReconnectTest, ExpiryPassingDuringTheReconnectEndsItSilently) {
    connect();
    fakes_.children->engine_starts.set_default(fail("spawn failed"));
    // The expiry falls 6 s ahead, before three failures could ask for a fresh configuration at 7
    // s. The reconnect therefore ends on the expiry, with only the drop's warning.
    controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) + 6'000);
    fakes_.watch_loop->drop(platform::DropReason::AdapterDown);
    run_until(VpnStatus::Disconnected);
    EXPECT_THAT(take_error_codes(), ElementsAre("TUNNEL_DROPPED"));
    EXPECT_EQ(take_fresh_config_requests(), 0);
}

// The expiry timer reads the wall clock only now and then; an attempt due
// after the expiry (the clock was set forward during the pause) is not made.
TEST_F(ReconnectTest, AnAttemptDueAfterTheExpiryIsNotMade) {
    controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) + 600'000);
    connect_and_drop();
    // The wall clock jumps 700 s, which is 100 s past the 600 s expiry, while the reconnect
    // pauses. The attempt then due starts no engine and raises no error.
    rt_.time()->set_wall_ms(wall_ms() + 700'000);
    run_until(VpnStatus::Disconnected);
    EXPECT_EQ(fakes_.log->count("start_engine"), 0u);
    EXPECT_THAT(take_errors(), IsEmpty());
}

TEST_F(ReconnectTest, DeletedConfigurationFailsEveryAttemptWithItsText) {
    connect_and_drop();
    // The configuration is cleared after the drop, so each of the three attempts finds it missing
    // and fails with the saved-configuration text.
    controller().clear_config();
    run_until(VpnStatus::Disconnected);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(logs_.contains(
            fmt::format("reconnect attempt {} failed: No VPN configuration has been saved.", n)));
    }
    EXPECT_THAT(take_error_codes(), ElementsAre("RECONNECT_FAILED"));
}

TEST_F(ReconnectTest, ChildExitDuringAnAttemptFailsOnlyThatAttempt) {
    connect_and_drop();
    // The listener answers only after 5 s, so at 2 s attempt 1 is still waiting for the engine's
    // port when the engine exits with code 2.
    fakes_.network->listeners.push(ok(), 5s);
    advance(2s);  // attempt 1 waits for the engine's port
    const auto engine = *fakes_.children->last_engine();
    fakes_.children->exit_child(engine, 2);
    run_until(VpnStatus::Connected);
    // The exit is logged once on its own and once as attempt 1's failure. A later attempt then
    // connects, and no error reaches the app.
    EXPECT_TRUE(logs_.contains(
        "reconnect attempt failed: The VPN engine stopped unexpectedly (exit code 2)."));
    EXPECT_TRUE(
        logs_.contains("reconnect attempt 1 failed: a VPN process stopped while connecting"));
    EXPECT_THAT(take_errors(), IsEmpty());
}

TEST_F(ReconnectTest, ExpiryClearedDuringAReconnectIsAppliedWhenItStops) {
    controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) + 600'000);
    connect_and_drop([&] { fakes_.children->engine_starts.set_default(fail("spawn failed")); });
    // The expiry is cleared while reconnecting, then the reconnect is stopped. Moving 700 s past
    // the former 600 s expiry and starting again gives no error, so the clear took effect.
    controller().clear_session_expiry();
    stop();
    advance(700s);
    fakes_.children->engine_starts.set_default(ok());
    start();
    EXPECT_THAT(take_errors(), IsEmpty());
    run_until(VpnStatus::Connected);
}

}  // namespace
}  // namespace zolve::controller::testing
