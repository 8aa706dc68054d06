// The real watcher against the kernel, inside a network namespace of its own
// (the shared test entry re-runs the binary under unshare -n): veth links with
// addresses and a default route that the tests change.

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/service/linux/watch/network_watcher.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/shell.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using platform::ChangeNotice;
namespace notice = platform::change_notice;

using ::zolve::testing::sh;

// Documentation ranges only; nothing is sent anywhere.
class NetworkWatcherNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        // Links left by an earlier case are removed first; these fail when the links are absent,
        // so their results go unchecked.
        sh("ip link del zw0");
        sh("ip link del zw2");
        ASSERT_TRUE(
            sh("ip link add zw0 type veth peer name zw1 && ip link set zw0 up && "
               "ip link set zw1 up && ip addr add 192.0.2.2/24 dev zw0 && "
               "ip route replace default via 192.0.2.1 dev zw0"))
            << "cannot make a veth link in the namespace";
        auto runtime = async::Runtime::start({2, 2});
        ASSERT_TRUE(runtime);
        runtime_ = std::move(*runtime);
        factory_ = make_network_watcher_factory(runtime_->executor());
        auto watcher = factory_->create();
        ASSERT_TRUE(watcher) << watcher.error();
        watcher_ = std::move(*watcher);
        // The fixture takes the watcher's one queue here; a later take gets a closed queue.
        notices_.emplace(watcher_->take_changes());
    }
    void TearDown() override {
        // The receiver and the watcher are dropped before the runtime shuts down.
        notices_.reset();
        watcher_.reset();
        if (runtime_) {
            runtime_->shutdown();
        }
    }

    // Every notice that arrives within `span`.
    std::vector<ChangeNotice> collect(time::Duration span) {
        // Blocks the test thread until the coroutine has run to its end on the runtime.
        return runtime_->block_on(collect_for(span));
    }
    async::Awaitable<std::vector<ChangeNotice>> collect_for(time::Duration span) {
        auto time = time::real_time();
        // One fixed deadline for the whole span, so each receive waits only for the time left
        // rather than a full span per notice.
        const auto deadline = time->now() + span;
        std::vector<ChangeNotice> seen;
        for (;;) {
            auto next = co_await time::timeout_at(*time, deadline, notices_->recv());
            // When either the timed wait or the receive gives nothing, collection ends with what
            // was seen so far.
            if (!next || !*next) {
                co_return seen;
            }
            seen.push_back(**next);
        }
    }

    std::unique_ptr<async::Runtime> runtime_;
    std::shared_ptr<platform::NetworkWatcherFactory> factory_;
    std::shared_ptr<platform::NetworkWatcher> watcher_;
    std::optional<async::QueueReceiver<ChangeNotice>> notices_;
};

TEST_F(NetworkWatcherNetns, DeletedLinkIsDown) {
    // Drains what the set-up caused, so the next collection sees only this case's notices.
    collect(1500ms);  // the set-up's own notices
    // Read before the deletion, because afterwards the name no longer resolves.
    const auto index = ::if_nametoindex("zw0");
    ASSERT_TRUE(sh("ip link del zw0"));
    const auto seen = collect(1500ms);
    EXPECT_NE(std::find(seen.begin(), seen.end(), ChangeNotice(notice::InterfaceDown{index})),
              seen.end());
}

TEST_F(NetworkWatcherNetns, ReplacedDefaultRouteGivesOneRouteChanged) {
    collect(1500ms);
    ASSERT_TRUE(
        sh("ip link add zw2 type veth peer name zw3 && ip link set zw2 up && "
           "ip link set zw3 up && ip addr add 198.51.100.2/24 dev zw2"));
    // Drains the notices of adding zw2, leaving only the route replacement for the next
    // collection.
    collect(1500ms);
    ASSERT_TRUE(sh("ip route replace default via 198.51.100.1 dev zw2"));
    // The whole replacement must come out as exactly one RouteChanged, though it may carry several
    // route messages.
    EXPECT_EQ(collect(2500ms), std::vector<ChangeNotice>{notice::RouteChanged{}});
    // The argument is the interface to leave out; 0 is no interface index, so nothing is left out.
    const auto route = current_default_route(0);
    ASSERT_TRUE(route) << route.error();
    EXPECT_EQ(route->interface_index, ::if_nametoindex("zw2"));
    EXPECT_EQ(route->next_hop, (platform::Ipv4Address{{198, 51, 100, 1}}));
}

TEST_F(NetworkWatcherNetns, ChangedRouteThatIsNotDefaultIsOneRouteChangedToo) {
    collect(1500ms);
    ASSERT_TRUE(sh("ip route add 203.0.113.7/32 via 192.0.2.1 dev zw0"));
    // Adding and then deleting a host route within one collection still gives a single
    // RouteChanged.
    ASSERT_TRUE(sh("ip route del 203.0.113.7/32"));
    EXPECT_EQ(collect(2500ms), std::vector<ChangeNotice>{notice::RouteChanged{}});
}

TEST_F(NetworkWatcherNetns, GatewayChangeOnTheSameLinkIsSeenByTheRouteCheck) {
    collect(1500ms);
    const auto before = current_default_route(0);
    ASSERT_TRUE(before) << before.error();
    // Same link, new gateway: only the route check can tell it apart.
    ASSERT_TRUE(sh("ip route replace default via 192.0.2.254 dev zw0"));
    EXPECT_EQ(collect(2500ms), std::vector<ChangeNotice>{notice::RouteChanged{}});
    const auto after = current_default_route(0);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->interface_index, before->interface_index);
    EXPECT_EQ(after->next_hop, (platform::Ipv4Address{{192, 0, 2, 254}}));
    // Leaving out the link of the only default route leaves none.
    EXPECT_FALSE(current_default_route(::if_nametoindex("zw0")));
}

TEST_F(NetworkWatcherNetns, SecondTakeIsClosedAndDroppingTheWatcherClosesTheQueue) {
    // SetUp has already taken the queue, so this take is the second.
    auto second = watcher_->take_changes();
    EXPECT_TRUE(second.is_closed());
    // Dropping the watcher must close the fixture's queue; the loop drains leftover notices until
    // the receive gives nothing, and would block for good if the queue stayed open.
    watcher_.reset();
    const bool closed =
        runtime_->block_on([](async::QueueReceiver<ChangeNotice>& queue) -> async::Awaitable<bool> {
            for (;;) {
                auto next = co_await queue.recv();
                if (!next) {
                    co_return true;
                }
            }
        }(*notices_));
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace zolve::platform_linux
