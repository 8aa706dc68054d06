// Operations of every kind at once on the threaded runtime, sharing one
// connection, while the forwarders carry the service's events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "recording_seams.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/vpn/service_backend.hpp"
#include "zolve/vpn/vpn_event_forwarders.hpp"

namespace zolve::vpn {
namespace {

using namespace std::chrono_literals;
using protocol::RequestEnvelope;
using protocol::VpnStatus;
namespace request = protocol::request;
namespace response = protocol::response;

// Each start is answered with a drop and a mend around its ok.
testing::FakeAnswer busy_service(std::size_t connection, const RequestEnvelope& sent) {
    // A start is answered with five lines: Connected, a TUNNEL_DROPPED warning and Connecting as
    // events, then its ok, then Connected again. Each start therefore puts one error event on the
    // sinks and moves the status watch while other requests share the connection.
    if (std::holds_alternative<request::Start>(sent.body)) {
        return {{testing::event_line(protocol::event::Status{VpnStatus::Connected}),
                 testing::event_line(protocol::VpnError::warning("TUNNEL_DROPPED", "x")),
                 testing::event_line(protocol::event::Status{VpnStatus::Connecting}),
                 testing::response_line(sent.id, response::Ok{}),
                 testing::event_line(protocol::event::Status{VpnStatus::Connected})}};
    }
    // The latency given back is the ping's own timeout, so each ping task can tell its answer from
    // the others'. Round 3 sends timeout 3 and must read 3.0 back, which fails if answers reach
    // the wrong waiter.
    if (const auto* ping = std::get_if<request::Ping>(&sent.body)) {
        return {{testing::response_line(sent.id,
                                        response::Ping{static_cast<double>(ping->timeout_ms)})}};
    }
    return testing::answer_like_service(connection, sent);
}

// Spawns four tasks per round (save, start, ping, status) on the caller's executor so they race on
// the one connection. It then joins them in spawn order and counts those that ended with true.
async::Awaitable<std::size_t> run_all(std::shared_ptr<ServiceBackend> backend, std::size_t rounds) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    std::vector<async::TaskHandle<bool>> tasks;
    for (std::size_t i = 0; i < rounds; ++i) {
        auto save = [](std::shared_ptr<ServiceBackend> b, std::size_t n) -> async::Awaitable<bool> {
            std::string config = fmt::format("{{\"n\":{}}}", n);
            const auto saved = co_await b->save_config(std::move(config));
            co_return saved.has_value();
        };
        auto start = [](std::shared_ptr<ServiceBackend> b) -> async::Awaitable<bool> {
            const auto started = co_await b->start();
            co_return started.has_value();
        };
        auto ping = [](std::shared_ptr<ServiceBackend> b, std::size_t n) -> async::Awaitable<bool> {
            std::string host = "10.0.0.1";
            const auto latency = co_await b->ping(std::move(host), n);
            co_return latency == static_cast<double>(n);
        };
        auto status = [](std::shared_ptr<ServiceBackend> b) -> async::Awaitable<bool> {
            (void)co_await b->status();
            co_return true;
        };
        tasks.push_back(async::spawn(executor, save(backend, i)));
        tasks.push_back(async::spawn(executor, start(backend)));
        tasks.push_back(async::spawn(executor, ping(backend, i)));
        tasks.push_back(async::spawn(executor, status(backend)));
    }
    std::size_t good = 0;
    for (auto& task : tasks) {
        const auto outcome = co_await task.join();
        // An empty join outcome counts as a failed task, as does a false one.
        good += outcome && *outcome ? 1u : 0u;
    }
    co_return good;
}

TEST(ServiceBackendConcurrency, OperationsAndForwardersRunTogether) {
    char pattern[] = "/tmp/zolve-backend-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto socket_path = folder / "zolve-vpn.sock";
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 3, .blocking_threads = 2}));
    auto channels = make_vpn_event_channels();
    auto emitter = std::make_shared<testing::RecordingEmitter>();
    auto notifier = std::make_shared<testing::RecordingNotifier>();
    auto tracker = std::make_shared<ReconnectTracker>();
    {
        testing::FakeService service(runtime->executor(), socket_path, time::real_time(),
                                     busy_service);
        ForwarderDeps parts{tracker, emitter, notifier};
        // The forwarders drain the same channels the backend writes, while the operations run.
        auto status_task = runtime->spawn(forward_status(channels.receivers.status, parts));
        auto errors_task = runtime->spawn(forward_errors(channels.receivers.errors.take(), parts));
        auto remembered = std::make_shared<SharedRememberedSettings>();
        auto backend = std::make_shared<ServiceBackend>(
            ServiceClientDeps{testing::connector_to_this_process(socket_path), channels.sinks,
                              remembered, time::real_time()});

        constexpr std::size_t kRounds = 10;
        // With 10 rounds all 40 tasks must succeed: every save and start ok, and every ping back
        // with its own timeout.
        EXPECT_EQ(runtime->block_on(run_all(backend, kRounds)), 4 * kRounds);

        // Every drop reaches the page; the notices are those of the tracker.
        std::size_t errors = 0;
        // The forwarders run on other threads, so the page events are polled, recounted from
        // scratch each time. This goes on up to 500 tries 10 ms apart, about 5 s, until the ten
        // drop warnings (one per start) have arrived.
        for (int i = 0; i < 500 && errors < kRounds; ++i) {
            errors = 0;
            for (const auto& event : emitter->events()) {
                errors += event.event == "vpn://error" ? 1u : 0u;
            }
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(errors, kRounds);
        EXPECT_FALSE(notifier->bodies().empty());
        const auto settings = remembered->snapshot();
        // Whatever order the ten saves were recorded in, the remembered configuration ends as
        // saved text, not Nothing or a deletion.
        EXPECT_TRUE(std::holds_alternative<remembered::SavedConfig>(settings.configuration));

        // The backend is released before the service stops and the runtime shuts down; the folder
        // goes only after this scope has destroyed the service.
        backend.reset();
        service.stop_blocking();
        runtime->shutdown();
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zolve::vpn
