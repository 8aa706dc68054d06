// Each connect step failing, what the user is told and what is taken back;
// a stop during each long wait.

#include "controller_fixture.hpp"

namespace zolve::controller::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Seven lines, so the readiness error shows that only the last five, e3 to e7, are quoted. The two
// tunnel lines are quoted in full.
const std::vector<std::string> kEngineLines = {"e1", "e2", "e3", "e4", "e5", "e6", "e7"};
const std::vector<std::string> kTunnelLines = {"t1", "t2"};

// A routing list passes the check but the rewrite refuses it.
std::string config_the_rewrite_refuses() {
    // Inserting before the last character makes "routing" the final member of the top-level
    // object, given that kConfig ends with its closing brace. The check lets it through, but the
    // rewrite refuses an array.
    std::string config(kConfig);
    config.insert(config.size() - 1, R"(,"routing":[])");
    return config;
}

class ConnectStepsTest : public ControllerFixture {};

// Each case scripts a single failure at one step, in the order the steps run. The expected undo
// calls grow with each step and are listed newest first.
TEST_F(ConnectStepsTest, EveryFailingStepReportsItsErrorAndUndoesWhatWasDoneInReverse) {
    const std::string host = "delete_route " + std::string(kHostRoute);
    const std::string split = "delete_route split dev 9";
    struct Case {
        const char* name;
        std::function<void(service::fakes::FakePlatform&)> script;
        std::string config;
        VpnError error;
        std::vector<std::string> undone;
    };
    const std::vector<Case> cases = {
        {"best route",
         [](auto& f) {
             // The first step fails before anything is installed, so nothing is undone.
             f.network->best_routes.push(fail("RTM_GETROUTE failed: Network is unreachable"));
         },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: "
                         "RTM_GETROUTE failed: Network is unreachable"),
         {}},
        {"interface alias",
         [](auto& f) { f.network->aliases.push(fail("RTM_GETLINK failed: No such device")); },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: "
                         "RTM_GETLINK failed: No such device"),
         {}},
        {"rewrite",
         [](auto&) {},
         config_the_rewrite_refuses(),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: "
                         "routing is not an object"),
         {}},
        {"host route",
         [](auto& f) { f.network->host_route_adds.push(fail("denied")); },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED", "Couldn't set up the network routes for the VPN: denied"),
         {}},
        {"engine start",
         [](auto& f) { f.children->engine_starts.push(fail("spawn failed")); },
         std::string(kConfig),
         VpnError::error("XRAY_START_FAILED", "Couldn't start the VPN engine: spawn failed"),
         {host}},
        {"socks readiness",
         [](auto& f) {
             // The later route, alias and rewrite cases undo nothing, so the host route is the
             // first entry to be undone.
             f.children->set_engine_output(kEngineLines);
             // The failure is paired with 20 s, the readiness timeout. The error then quotes e3 to
             // e7.
             f.network->listeners.push(fail("connect failed"), 20s);
         },
         std::string(kConfig),
         VpnError::error("SOCKS_PROXY_NOT_READY",
                         "The VPN engine didn't become ready: connect failed\nLast output:\n"
                         "e3\ne4\ne5\ne6\ne7"),
         {"stop engine", host}},
        {"tunnel start",
         [](auto& f) { f.children->tunnel_starts.push(fail("no hev")); },
         std::string(kConfig),
         VpnError::error("TUNNEL_START_FAILED", "Couldn't start the tunnel: no hev"),
         {"stop engine", host}},
        {"adapter",
         [](auto& f) {
             f.children->set_tunnel_output(kTunnelLines);
             // Paired with 20 s, the adapter timeout. Both tunnel lines appear in the error.
             f.network->adapters.push(fail("no adapter named Zolve is up"), 20s);
         },
         std::string(kConfig),
         VpnError::error("TUNNEL_ADAPTER_MISSING",
                         "The Zolve network adapter didn't appear: no adapter named Zolve is "
                         "up\nLast output:\nt1\nt2"),
         {"stop tunnel", "stop engine", host}},
        {"default routes",
         [](auto& f) { f.network->split_route_adds.push(fail("busy")); },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED", "Couldn't set up the network routes for the VPN: busy"),
         {"stop tunnel", "stop engine", host}},
        // Routes that win over the split routes: traffic would leave outside
        // the tunnel while the probe, bound to it, still passes.
        {"a route of another link wins in the lower half",
         [](auto& f) {
             f.network->routes_to.push(platform::BestRoute{5, {{192, 0, 2, 1}}, {{192, 0, 2, 2}}});
             f.network->aliases.push(std::string("eth0"));
             f.network->aliases.push(std::string("zc0"));
         },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: traffic to 1.1.1.1 "
                         "leaves via 192.0.2.1 dev zc0, outside the tunnel"),
         {split, "stop tunnel", "stop engine", host}},
        {"an on-link route wins in the upper half",
         [](auto& f) {
             f.network->routes_to.push(FakeNetworkOps::tunnel_route());
             f.network->routes_to.push(FakeNetworkOps::tunnel_route());
             f.network->routes_to.push(platform::BestRoute{2, {}, {{192, 168, 1, 10}}});
         },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: traffic to "
                         "149.112.112.112 leaves dev eth0, outside the tunnel"),
         {split, "stop tunnel", "stop engine", host}},
        {"route lookup",
         [](auto& f) {
             // A failed route lookup fails the connect with the kernel's text. The split routes
             // are already in place, so they are undone.
             f.network->routes_to.push(fail("RTM_GETROUTE failed: Network is unreachable"));
         },
         std::string(kConfig),
         VpnError::error("ROUTE_FAILED",
                         "Couldn't set up the network routes for the VPN: RTM_GETROUTE failed: "
                         "Network is unreachable"),
         {split, "stop tunnel", "stop engine", host}},
        {"dns",
         [](auto& f) { f.network->dns_sets.push(fail("no resolver")); },
         std::string(kConfig),
         VpnError::error("DNS_FAILED", "Couldn't set the VPN's DNS server: no resolver"),
         {split, "stop tunnel", "stop engine", host}},
        {"leak guard",
         [](auto& f) {
             // The guard never came on, so the undo does not disable it: DNS is restored first.
             f.leak_guard->enables.push(
                 fail("nft_run_cmd_from_buffer failed: Could not process rule: Operation not "
                      "permitted (0x00000001)"));
         },
         std::string(kConfig),
         VpnError::error("LEAK_GUARD_FAILED",
                         "Couldn't turn on DNS leak protection: nft_run_cmd_from_buffer failed: "
                         "Could not process rule: Operation not permitted (0x00000001)"),
         {"restore_dns 9", split, "stop tunnel", "stop engine", host}},
        {"probes",
         [](auto& f) { f.probe->answers.set_default(false, 5s); },
         std::string(kConfig),
         VpnError::error("TUNNEL_NO_INTERNET",
                         "Connected to the server, but no internet traffic gets through."),
         {"leak_guard disable", "restore_dns 9", split, "stop tunnel", "stop engine", host}},
    };
    // Logs are cleared for each case. The probe default is set back to answering at the end, so
    // later cases are not affected by this one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.log->clear();
        logs_.clear();
        c.script(fakes_);
        controller().save_config(c.config);
        start();
        run_until(VpnStatus::Disconnected);
        EXPECT_THAT(take_errors(), ElementsAre(c.error));
        EXPECT_THAT(undo_calls(), ElementsAreArray(c.undone));
        // Whatever was undone, the DNS cache flush is always the last platform call.
        EXPECT_EQ(fakes_.log->calls().back(), "flush_dns_cache");
        EXPECT_FALSE(controller().physical_address().has_value());
        EXPECT_TRUE(fakes_.children->running().empty());
        EXPECT_TRUE(fakes_.network->installed_routes().empty());
        EXPECT_FALSE(fakes_.leak_guard->in_force());
        fakes_.probe->answers.set_default(true);
    }
    // Only the probes case logs these lines, so each appears exactly once across all cases.
    EXPECT_EQ(logs_.count("start probe 1 got no answer through the tunnel"), 1u);
    EXPECT_EQ(logs_.count("start probe 2 got no answer through the tunnel"), 1u);
}

TEST_F(ConnectStepsTest, SecondProbeThatAnswersConnectsAfterThePause) {
    // The first probe gets no answer after 5 s. After the pause, the second probe falls back to
    // the default answer and passes.
    fakes_.probe->answers.push(false, 5s);
    connect();
    EXPECT_EQ(logs_.count("start probe 1 got no answer through the tunnel"), 1u);
    EXPECT_EQ(logs_.count("start probe 2 got no answer through the tunnel"), 0u);
    EXPECT_EQ(fakes_.log->count("probe 9"), 2u);
}

TEST_F(ConnectStepsTest, FailedFlushOnlyWarnsInTheLog) {
    // Every flush fails. The failures show up only as log warnings, and no VpnError is reported.
    fakes_.network->dns_flushes.set_default(fail("FlushCaches failed: Connection refused"));
    connect();
    EXPECT_EQ(
        logs_.count("warning: cannot flush the DNS cache: FlushCaches failed: Connection refused"),
        2u);
    EXPECT_THAT(take_errors(), IsEmpty());
}

// Each stop lands inside a wait, assuming the other steps take no time. Settle covers 0 to 1 s.
// The probe runs from 1 to 6 s, so 3 s is inside it. The pause runs from 6 to 8 s, so 7 s is
// inside it. The readiness and adapter waits last 20 s.
TEST_F(ConnectStepsTest, StopDuringALongWaitEndsItAtOnceWithoutAnErrorAndUndoes) {
    struct Case {
        const char* name;
        std::function<void(service::fakes::FakePlatform&)> script;
        time::Duration stop_after;
        std::vector<std::string> undone;
    };
    const std::string host = "delete_route " + std::string(kHostRoute);
    const std::string split = "delete_route split dev 9";
    const std::string dns = "restore_dns 9";
    const std::vector<Case> cases = {
        {"socks readiness",
         [](auto& f) { f.network->listeners.push(ok(), 20s); },
         3s,
         {"stop engine", host}},
        {"adapter",
         [](auto& f) { f.network->adapters.push(9u, 20s); },
         3s,
         {"stop tunnel", "stop engine", host}},
        {"settle",
         [](auto&) {},
         500ms,
         {"leak_guard disable", dns, split, "stop tunnel", "stop engine", host}},
        {"probe",
         [](auto& f) { f.probe->answers.push(true, 5s); },
         3s,
         {"leak_guard disable", dns, split, "stop tunnel", "stop engine", host}},
        {"between probes",
         [](auto& f) { f.probe->answers.push(false, 5s); },
         7s,
         {"leak_guard disable", dns, split, "stop tunnel", "stop engine", host}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.log->clear();
        c.script(fakes_);
        controller().save_config(std::string(kConfig));
        const auto began = now();
        start();
        advance(c.stop_after);
        EXPECT_EQ(controller().status(), VpnStatus::Connecting);
        auto stopping = controller().stop_connection();
        ASSERT_TRUE(stopping.has_value());
        EXPECT_EQ(controller().status(), VpnStatus::Disconnecting);
        rt_.block_on(Controller::wait_for_completion(std::move(*stopping)));
        // Answered right away, after the undo, not when the wait would have ended.
        EXPECT_EQ(now() - began, c.stop_after);
        EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
        EXPECT_THAT(take_errors(), IsEmpty());
        EXPECT_THAT(undo_calls(), ElementsAreArray(c.undone));
        EXPECT_EQ(fakes_.log->calls().back(), "flush_dns_cache");
        // No network watch is left waiting after the stop.
        EXPECT_EQ(fakes_.watch_loop->waiting(), 0u);
        EXPECT_TRUE(fakes_.network->installed_routes().empty());
        // The old wait's scripted answer must not linger for the next case.
        advance(30s);
    }
}

// A route found in place, the very same, is someone else's: it is used but
// not taken back. A DNS setting that cannot be taken back is only logged.
TEST_F(ConnectStepsTest, WhatWasNotOursStaysAndAFailedDnsRestoreOnlyWarns) {
    // The host route was found already in place, so it is never deleted. The failed DNS restore
    // only logs a warning and the stop goes on.
    fakes_.network->host_route_adds.push(platform::RouteAdded::already_present);
    fakes_.network->dns_restores.push(fail("cannot write /etc/resolv.conf: Read-only file system"));
    connect();
    EXPECT_THAT(fakes_.network->installed_routes(), ElementsAre("split dev 9"));
    fakes_.log->clear();
    stop();
    EXPECT_THAT(undo_calls(),
                ElementsAre("leak_guard disable", "restore_dns 9", "delete_route split dev 9",
                            "stop tunnel", "stop engine"));
    EXPECT_EQ(logs_.count("warning: cannot restore the DNS settings: cannot write "
                          "/etc/resolv.conf: Read-only file system"),
              1u);
    EXPECT_THAT(take_errors(), IsEmpty());
    EXPECT_EQ(controller().status(), VpnStatus::Disconnected);
}

// A token already cancelled yields Cancelled before any step runs, and the platform call log stays
// empty.
TEST_F(ConnectStepsTest, TokenCancelledBeforeTheStartMakesNoPlatformCall) {
    async::CancellationToken token;
    token.cancel();
    auto outcome =
        rt_.block_on(controller().run_connect_steps(*check_engine_config(kConfig), token));
    EXPECT_TRUE(std::holds_alternative<connect_outcome::Cancelled>(outcome));
    EXPECT_THAT(fakes_.log->calls(), IsEmpty());
}

}  // namespace
}  // namespace zolve::controller::testing
