/*
 * Checks forward_events, which takes the controller's status watch, error queue and fresh-config
 * queue. It writes one log line per item and passes each item on to the broadcast as an event. It
 * closes the broadcast once all three sources are closed. The test sends one item per source and
 * lets the forwarder run after each, so the broadcast's order is the send order.
 */
#include <gtest/gtest.h>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/request_server/request_server.hpp"

namespace zolve::service {
namespace {

using protocol::Event;
using protocol::VpnError;
using protocol::VpnStatus;

TEST(ForwardEvents, LogsAndBroadcastsEachSourceAndClosesTheBroadcastWhenAllHaveClosed) {
    log::LogCapture capture;
    async::TestRuntime runtime;
    auto status = async::watch(VpnStatus::Disconnected);
    auto errors = async::unbounded_queue<VpnError>();
    auto fresh = async::unbounded_queue<controller::FreshConfigRequest>();
    EventSender sender(kEventBroadcastCapacity);
    auto subscription = sender.subscribe();
    auto forwarder = runtime.spawn(forward_events(
        controller::ControllerEvents{std::move(status.second), std::move(errors.second),
                                     std::move(fresh.second)},
        std::move(sender)));

    // The message holds a bare newline and a CR LF; each break becomes " | " in the log line, as
    // the expected log shows.
    const auto two_lines = VpnError::warning("TUNNEL_DROPPED", "first\nsecond\r\nthird");
    status.first.send(VpnStatus::Connecting);
    runtime.run_until_idle();
    errors.first.send(two_lines);
    runtime.run_until_idle();
    fresh.first.send({});
    runtime.run_until_idle();
    {
        // Destroying all three senders closes every source, which is what lets the forwarder end
        // and the join finish.
        auto closing_status = std::move(status.first);
        auto closing_errors = std::move(errors.first);
        auto closing_fresh = std::move(fresh.first);
    }
    runtime.block_on(forwarder.join());

    const std::vector<Event> expected{protocol::event::Status{VpnStatus::Connecting}, two_lines,
                                      protocol::event::NeedsFreshConfig{}};
    for (const auto& event : expected) {
        auto got = subscription.try_recv();
        // The outer optional says something was waiting, and the inner result says it was an event
        // rather than an error.
        ASSERT_TRUE(got && *got);
        EXPECT_EQ(**got, event);
    }
    auto end = subscription.try_recv();
    // After the three events the receiver finds the broadcast closed, not merely empty.
    ASSERT_TRUE(end && !*end);
    EXPECT_TRUE(end->error().is_closed());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"status: Connecting",
                                        "error TUNNEL_DROPPED (Warning): first | second | third",
                                        "needs fresh config"}));
}

}  // namespace
}  // namespace zolve::service
