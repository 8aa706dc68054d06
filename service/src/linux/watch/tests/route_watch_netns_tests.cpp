// The watch of a connected tunnel against the kernel, each case in a network
// namespace of its own: a veth link as the physical network with the server's
// host route on it, a second veth link standing in for the tunnel with the split
// routes, and the real watcher, route check and network operations. What the
// case does to the physical network either drops the connection as a changed
// network or is no reason to.

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/service/linux/network/network_ops.hpp"
#include "zolve/service/linux/watch/network_watcher.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/shell.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using platform::DropReason;

// Documentation ranges only; nothing is sent anywhere.
constexpr platform::Ipv4Address kServer{{203, 0, 113, 7}};
constexpr platform::Ipv4Address kGateway{{192, 0, 2, 1}};
constexpr platform::Ipv4Address kSource{{192, 0, 2, 2}};

using ::zolve::testing::sh;

// The probes never fall due within a case.
class PassingProbe final : public platform::ConnectivityProbe {
  public:
    async::Awaitable<bool> probe(platform::InterfaceIndex, time::Duration) override {
        co_return true;
    }
};

struct RouteWatchCase {
    std::string name;
    std::string change;
    std::optional<DropReason> verdict;
};

class RouteWatchNetns : public ::testing::TestWithParam<RouteWatchCase> {};

TEST_P(RouteWatchNetns, ChangeOfThePhysicalNetworkDropsTheConnection) {
    ZOLVE_REQUIRE_NETNS();
    ASSERT_TRUE(
        sh("ip link add zw0 type veth peer name zw1 && ip link set zw1 up && "
           "ip link set zw0 up && ip addr add 192.0.2.2/24 dev zw0 && "
           "ip route add default via 192.0.2.1 dev zw0 && "
           "ip route add 203.0.113.7/32 via 192.0.2.1 dev zw0 && "
           "ip link add zt0 type veth peer name zt1 && ip link set zt1 up && ip link set zt0 up && "
           "ip route add 0.0.0.0/1 dev zt0 && ip route add 128.0.0.0/1 dev zt0"))
        << "cannot make the links in the namespace";
    const platform::InterfaceIndex physical = ::if_nametoindex("zw0");
    const platform::InterfaceIndex tunnel = ::if_nametoindex("zt0");
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime);
    auto time = time::real_time();
    auto watcher = make_network_watcher_factory((*runtime)->executor())->create();
    ASSERT_TRUE(watcher) << watcher.error();
    auto [sender, receiver] = async::oneshot<DropReason>();
    auto loop = make_linux_watch_loop(time);
    auto task = async::spawn(
        (*runtime)->executor(),
        loop(platform::WatchLoopInputs{std::move(*watcher),
                                       std::make_shared<PassingProbe>(),
                                       platform::ServerRouteCheck{make_network_ops(), kServer},
                                       tunnel,
                                       platform::BestRoute{physical, kGateway, kSource},
                                       std::move(sender),
                                       {}}));

    const auto began = time->now();
    ASSERT_TRUE(sh(GetParam().change)) << GetParam().change;
    // Due within 3 s (a 1 s quiet after the last notice, 3 s at most); the
    // wait goes on well past that, so a loaded machine cannot fail the case,
    // and stays well short of the first probe at 15 s.
    auto verdict = (*runtime)->block_on(time::timeout(*time, 8s, receiver.receive()));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(time->now() - began);
    std::optional<DropReason> seen;
    if (verdict && *verdict) {
        seen = **verdict;
        std::printf("%s: verdict after %lld ms\n", GetParam().name.c_str(),
                    static_cast<long long>(took.count()));
    }
    EXPECT_EQ(seen, GetParam().verdict);
    task.abort();
    (*runtime)->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RouteWatchNetns,
    ::testing::Values(
        // The kernel flushes the link's routes without a route notice.
        RouteWatchCase{"LinkDown", "ip link set zw0 down", DropReason::NetworkChanged},
        // Back up, the link has its subnet again, but not the gateway's routes.
        RouteWatchCase{"LinkDownAndUp", "ip link set zw0 down && ip link set zw0 up",
                       DropReason::NetworkChanged},
        RouteWatchCase{"HostRouteDeleted", "ip route del 203.0.113.7/32",
                       DropReason::NetworkChanged},
        RouteWatchCase{"GatewayChanged", "ip route replace default via 192.0.2.254 dev zw0",
                       DropReason::NetworkChanged},
        // Another link and another route change nothing that the tunnel rests on.
        RouteWatchCase{"OtherLinkAndRoute",
                       "ip link add zw2 type veth peer name zw3 && ip link set zw2 up && "
                       "ip route add 198.51.100.0/24 via 192.0.2.1 dev zw0 && ip link del zw2",
                       std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace zolve::platform_linux
