#include <gtest/gtest.h>

#include <chrono>

#include "fake_route_lookup.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/linux/probes/icmp_pinger.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeRouteLookup;

// None of these cases may send anything: each fails before a socket is opened.
TEST(IcmpPinger, GivesNoneWithoutSendingForNamesUnknownSourcesAndMissingRoutes) {
    async::TestRuntime runtime;
    auto network = std::make_shared<FakeRouteLookup>(fail("GetBestRoute2 failed: no route"));
    IcmpPinger pinger(network);
    struct Case {
        const char* host;
        std::optional<platform::Ipv4Address> source;
        int route_lookups;
    };
    const std::vector<Case> cases{
        {"localhost", std::nullopt, 0},
        {"01.2.3.4", std::nullopt, 0},
        {" 192.0.2.1", std::nullopt, 0},
        {"192.0.2.1", std::nullopt, 1},
        // An address no interface of this machine holds.
        {"192.0.2.1", platform::Ipv4Address{{192, 0, 2, 250}}, 1},
    };
    for (const Case& c : cases) {
        const auto latency = runtime.block_on(pinger.ping(c.host, 1s, c.source));
        EXPECT_FALSE(latency.has_value()) << c.host;
        EXPECT_EQ(network->best_route_calls(), c.route_lookups) << c.host;
    }
}

}  // namespace
}  // namespace zolve::platform_linux
