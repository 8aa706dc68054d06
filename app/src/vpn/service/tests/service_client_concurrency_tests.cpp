/*
 * Runs many requests at once through one ServiceClient on a threaded runtime with real time. The
 * FakeService answers each ping with a value taken from the ping, so a reply that reaches the
 * wrong caller shows up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "fake_service.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/vpn/service_client.hpp"

namespace zolve::vpn {
namespace {

using namespace std::chrono_literals;
using protocol::RequestEnvelope;
namespace request = protocol::request;
namespace response = protocol::response;

// Each ping is answered with its own time-out as the latency, so every
// caller can tell its answer from the others'.
testing::FakeAnswer echo_pings(std::size_t connection, const RequestEnvelope& request) {
    // The latency in the answer is the request's timeout_ms, so caller i expects latency i.
    if (const auto* ping = std::get_if<request::Ping>(&request.body)) {
        return {{testing::response_line(request.id,
                                        response::Ping{static_cast<double>(ping->timeout_ms)})}};
    }
    return testing::answer_like_service(connection, request);
}

async::Awaitable<std::vector<ServiceReply>> ping_all(ServiceClient& client, std::size_t count) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    std::vector<async::TaskHandle<ServiceReply>> tasks;
    for (std::size_t i = 0; i < count; ++i) {
        // Caller i sends timeout i, and all tasks are spawned before any is joined, so the
        // requests overlap.
        tasks.push_back(async::spawn(executor, client.send_request(request::Ping{"10.0.0.1", i})));
    }
    std::vector<ServiceReply> replies;
    for (auto& task : tasks) {
        auto reply = co_await task.join();
        // A task that ended without a value is counted as Closed, which fails the comparison
        // below.
        replies.push_back(reply ? std::move(*reply) : std::unexpected(ServiceError::Closed));
    }
    co_return replies;
}

TEST(ServiceClientConcurrency, ParallelRequestsOnTheThreadedRuntimeGetTheirOwnAnswers) {
    char pattern[] = "/tmp/zolve-bridge-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    // Three worker threads let requests and replies run in parallel, and the blocking threads
    // serve the connector's blocking open.
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 3, .blocking_threads = 2}));
    auto events = make_vpn_event_channels();
    {
        testing::FakeService service(runtime->executor(), folder / "zolve-vpn.sock",
                                     time::real_time(), echo_pings);
        auto connector = testing::connector_to_this_process(folder / "zolve-vpn.sock");
        std::optional<ServiceClient> client(
            ServiceClientDeps{connector, events.sinks, std::make_shared<SharedRememberedSettings>(),
                              time::real_time()});
        constexpr std::size_t kCallers = 40;
        const auto replies = runtime->block_on(ping_all(*client, kCallers));
        ASSERT_EQ(replies.size(), kCallers);
        for (std::size_t i = 0; i < kCallers; ++i) {
            EXPECT_EQ(replies[i], ServiceReply(response::Ping{static_cast<double>(i)}));
        }
        // Teardown order matters: the client goes first, then the fake's tasks are stopped from
        // this thread outside the runtime, and only then does the runtime shut down.
        client.reset();
        service.stop_blocking();
        runtime->shutdown();
    }
    // The inner block has ended, so the service and client are gone before their folder is
    // removed.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zolve::vpn
