/*
 * Drives the NetworkOps from make_network_ops against a FakeRouteSystem and a TestRuntime, so
 * route lookups, link scans, route changes and connection attempts are scripted in memory. The
 * fixture shares one fake between the ops object and the tests. Tests change its lookup,
 * links_present, rows, failure maps and the connect result between calls to steer each outcome.
 * Waits are measured on the test runtime's clock, and the tests count link scans and connect
 * attempts to check the polling interval. delete_routes_left_by_ended_run gets the same fake, so
 * it acts on the rows the ops added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "fake_route_system.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/linux/network/network_ops.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using platform::HostRoute;
using platform::Ipv4Address;
using platform::SplitDefaultRoute;
using testing_support::FakeRouteSystem;

constexpr Ipv4Address kServer{{203, 0, 113, 5}};
constexpr Ipv4Address kGateway{{192, 0, 2, 1}};
constexpr Ipv4Address kSource{{192, 0, 2, 2}};

class NetworkOpsTest : public ::testing::Test {
  protected:
    // Link 3 is the lookup's interface with a name, 7 has no name and 8 has a name that is not
    // valid UTF-8; all three are up. connect counts each attempt and succeeds only once
    // listener_up_ is set.
    NetworkOpsTest() {
        routes_->lookup = RouteLookup{3, kGateway, kSource};
        routes_->links_present = {{3, "eth0", true}, {7, std::nullopt, true}, {8, "tun\xff", true}};
        NetworkOpsOptions options;
        options.routes = routes_;
        options.time = runtime_.time();
        options.connect = [this](platform::SocketAddress, time::Duration) {
            ++connect_attempts_;
            return listener_up_.load();
        };
        network_ = make_network_ops(std::move(options));
    }

    template <typename T>
    T run(async::Awaitable<T> body) {
        return runtime_.block_on(std::move(body));
    }

    // Declared before network_, so network_, which holds the runtime's clock, is destroyed first.
    async::TestRuntime runtime_;
    std::shared_ptr<FakeRouteSystem> routes_ = std::make_shared<FakeRouteSystem>();
    std::atomic<int> connect_attempts_{0};
    std::atomic<bool> listener_up_{false};
    std::shared_ptr<platform::NetworkOps> network_;
};

// Only the exact name Zolve is refused as the tunnel, and lowercase zolve passes. With no links
// listed the name cannot be read, and the route is still taken.
TEST_F(NetworkOpsTest, BestRouteRefusesOnlyTheTunnelByItsExactName) {
    EXPECT_EQ(run(network_->best_route(kServer)), (platform::BestRoute{3, kGateway, kSource}));

    routes_->links_present[0].name = "Zolve";
    EXPECT_EQ(run(network_->best_route(kServer)).error(),
              "the best route to 203.0.113.5 is through the Zolve tunnel (stale state)");

    routes_->links_present[0].name = "zolve";
    EXPECT_TRUE(run(network_->best_route(kServer)));

    routes_->links_present.clear();  // a link whose name cannot be read is taken
    EXPECT_TRUE(run(network_->best_route(kServer)));

    // A failed lookup reports the errno's text under the operation name.
    routes_->lookup = std::unexpected(ENETUNREACH);
    EXPECT_EQ(run(network_->best_route(kServer)).error(),
              "RTM_GETROUTE failed: Network is unreachable");
}

TEST_F(NetworkOpsTest, InterfaceAliasNamesTheLinkOrSaysWhyNot) {
    EXPECT_EQ(run(network_->interface_alias(3)), "eth0");
    EXPECT_EQ(run(network_->interface_alias(7)).error(), "no name for interface 7");
    // The alias replaces the invalid 0xFF byte with U+FFFD, while the wait error below repeats the
    // raw name.
    EXPECT_EQ(run(network_->interface_alias(8)), "tun\uFFFD");
    EXPECT_EQ(run(network_->wait_for_adapter("tun\xff", 1s)).error(),
              "adapter tun\xff did not come up within 1s");
    // Index 99 is not in the fake, which answers as for a missing device.
    EXPECT_EQ(run(network_->interface_alias(99)).error(), "RTM_GETLINK failed: No such device");
}

// In these cases a row is in the way when it matches destination, prefix and metric but differs in
// gateway or interface. An identical row is already_present, and a different metric is no
// conflict. The error names the link by its name, or by its index when it has none. For the split
// route, a half already on the tunnel is kept and only the other half is added.
TEST_F(NetworkOpsTest, AnExistingRouteIsTakenOnlyWhenItIsTheSameAndThenNotAsOurs) {
    constexpr Ipv4Address kLow{{0, 0, 0, 0}};
    constexpr Ipv4Address kHigh{{128, 0, 0, 0}};
    const RouteRow host_row{kServer, 32, 3, kGateway, 1};
    struct Case {
        const char* name;
        platform::RouteSpec spec;
        std::vector<RouteRow> before;
        Result<platform::RouteAdded> outcome;
        std::vector<RouteRow> after;
    };
    const Case cases[] = {
        {"new host route",
         HostRoute{kServer, 3, kGateway},
         {},
         platform::RouteAdded::ours,
         {host_row}},
        {"the same host route",
         HostRoute{kServer, 3, kGateway},
         {host_row},
         platform::RouteAdded::already_present,
         {host_row}},
        {"host route through another gateway",
         HostRoute{kServer, 3, kSource},
         {host_row},
         fail("another route is in the way: 203.0.113.5/32 via 192.0.2.1 dev eth0 metric 1"),
         {host_row}},
        {"a foreign lower half",
         SplitDefaultRoute{9},
         {{kLow, 1, 3, kGateway, 1}},
         fail("another route is in the way: 0.0.0.0/1 via 192.0.2.1 dev eth0 metric 1"),
         {{kLow, 1, 3, kGateway, 1}}},
        {"a foreign upper half, on an unnamed link",
         SplitDefaultRoute{9},
         {{kHigh, 1, 7, {}, 1}},
         fail("another route is in the way: 128.0.0.0/1 dev 7 metric 1"),
         {{kHigh, 1, 7, {}, 1}}},
        {"one half in place on the tunnel",
         SplitDefaultRoute{9},
         {{kHigh, 1, 9, {}, 1}},
         platform::RouteAdded::ours,
         {{kHigh, 1, 9, {}, 1}, {kLow, 1, 9, {}, 1}}},
        {"another metric is no conflict",
         HostRoute{kServer, 3, kGateway},
         {{kServer, 32, 3, kSource, 100}},
         platform::RouteAdded::ours,
         {{kServer, 32, 3, kSource, 100}, host_row}},
    };
    // Each case starts from its own rows, and both the result and the rows afterwards must match.
    for (const Case& c : cases) {
        routes_->rows = c.before;
        EXPECT_EQ(run(network_->add_route(c.spec)), c.outcome) << c.name;
        EXPECT_EQ(routes_->rows, c.after) << c.name;
    }
}

TEST_F(NetworkOpsTest, AddSplitDefaultAddsBothHalvesOrNone) {
    EXPECT_EQ(run(network_->add_route(SplitDefaultRoute{9})), platform::RouteAdded::ours);
    EXPECT_EQ(routes_->rows, (std::vector<RouteRow>{{Ipv4Address{{0, 0, 0, 0}}, 1, 9, {}, 1},
                                                    {Ipv4Address{{128, 0, 0, 0}}, 1, 9, {}, 1}}));

    routes_->rows.clear();
    routes_->add_failures = {{128, ENETUNREACH}};
    EXPECT_EQ(run(network_->add_route(SplitDefaultRoute{9})).error(),
              "RTM_NEWROUTE failed: Network is unreachable");
    EXPECT_TRUE(routes_->rows.empty());
}

TEST_F(NetworkOpsTest, DeleteRouteTriesEveryRowAndCountsMissingOnesAsDeleted) {
    struct Case {
        std::map<std::uint8_t, int> failures;
        std::optional<std::string> error;
    };
    // Both halves are always attempted. A missing row (ESRCH) or a vanished link (ENODEV) counts
    // as deleted, and with two failures the first, for the lower half, is reported.
    const Case cases[] = {
        {{}, std::nullopt},             // both rows missing: ESRCH
        {{{0, ENODEV}}, std::nullopt},  // the link went with its routes
        {{{0, EPERM}, {128, EACCES}}, "RTM_DELROUTE failed: Operation not permitted"},
    };
    for (const Case& c : cases) {
        routes_->delete_failures = c.failures;
        routes_->delete_attempts.clear();
        const auto deleted = run(network_->delete_route(SplitDefaultRoute{9}));
        EXPECT_EQ(routes_->delete_attempts.size(), 2u);
        if (c.error) {
            EXPECT_EQ(deleted.error(), *c.error);
        } else {
            EXPECT_TRUE(deleted) << deleted.error();
        }
    }
}

// Each case adds a host route and both halves beside the user's row, then erases the upper half.
// Only the host route and the lower half remain to be attempted: ESRCH on one is neither counted
// nor a failure, and EPERM is reported while the other row is still deleted.
TEST_F(NetworkOpsTest, TheStartDeletesEveryRowOfOursAndReportsTheFirstFailure) {
    const RouteRow users{Ipv4Address{{198, 51, 100, 7}}, 32, 3, kGateway, 1};
    struct Case {
        std::map<std::uint8_t, int> failures;
        Result<std::size_t> outcome;
        std::size_t rows_left;
    };
    const Case cases[] = {
        {{}, 2, 1},            // only the user's row stays
        {{{0, ESRCH}}, 1, 2},  // gone meanwhile: not counted, no failure
        {{{0, EPERM}}, fail("RTM_DELROUTE failed: Operation not permitted"), 2},
    };
    for (const Case& c : cases) {
        routes_->rows = {users};
        routes_->own.clear();
        ASSERT_TRUE(run(network_->add_route(HostRoute{kServer, 3, kGateway})));
        ASSERT_TRUE(run(network_->add_route(SplitDefaultRoute{9})));
        routes_->rows.erase(routes_->rows.end() - 1);  // the upper half went with its link
        routes_->delete_failures = c.failures;
        routes_->delete_attempts.clear();
        EXPECT_EQ(delete_routes_left_by_ended_run(routes_), c.outcome);
        EXPECT_EQ(routes_->delete_attempts.size(), 2u) << "every row of ours is attempted";
        EXPECT_EQ(routes_->rows.size(), c.rows_left);
        routes_->delete_failures.clear();
    }
}

TEST_F(NetworkOpsTest, WaitForAdapterTakesOnlyTheNamedLinkOnceUp) {
    // A link with the right name that is down does not count.
    routes_->links_present.push_back({11, "Zolve", false});
    const auto started = runtime_.time()->now();
    const auto missing = run(network_->wait_for_adapter("Zolve", 20s));
    EXPECT_EQ(missing.error(), "adapter Zolve did not come up within 20s");
    const auto waited = runtime_.time()->now() - started;
    EXPECT_GE(waited, 19750ms);
    EXPECT_LT(waited, 20s);
    // 80 scans at 250ms apart put the last one at 19.75s, inside the 20s limit.
    EXPECT_EQ(routes_->link_scans, 80);

    // After one second a lowercase link and then the exact-named one appear under the fake's
    // mutex; only index 13 matches, and the second wait finds it on its first scan.
    auto comes_up = [this]() -> async::Awaitable<void> {
        co_await runtime_.time()->sleep_for(1s);
        std::lock_guard lock(routes_->mutex);
        routes_->links_present.push_back({12, "zolve", true});
        routes_->links_present.push_back({13, "Zolve", true});
    };
    auto handle = runtime_.spawn(comes_up());
    EXPECT_EQ(run(network_->wait_for_adapter("Zolve", 20s)), 13u);
    EXPECT_EQ(run(network_->wait_for_adapter("Zolve", 1500ms)), 13u);
}

TEST_F(NetworkOpsTest, WaitForAdapterWritesAFractionOfASecond) {
    EXPECT_EQ(run(network_->wait_for_adapter("Zolve", 1500ms)).error(),
              "adapter Zolve did not come up within 1.5s");
}

TEST_F(NetworkOpsTest, WaitForListenerRetriesAtTheIntervalUntilTheTimeOut) {
    const platform::SocketAddress address{Ipv4Address{{127, 0, 0, 1}}, 10808};
    EXPECT_EQ(run(network_->wait_for_listener(address, 20s, 500ms)).error(),
              "nothing listening on 127.0.0.1:10808 after 20s");
    // 20s at a 500ms interval gives 40 attempts before giving up; once a listener is up, the first
    // attempt succeeds.
    EXPECT_EQ(connect_attempts_.load(), 40);

    connect_attempts_ = 0;
    listener_up_ = true;
    EXPECT_TRUE(run(network_->wait_for_listener(address, 20s, 500ms)));
    EXPECT_EQ(connect_attempts_.load(), 1);
}

}  // namespace
}  // namespace zolve::platform_linux
