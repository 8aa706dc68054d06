// A client's limits on virtual time: how long a line may stay unfinished,
// and how many pings run at once.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/fakes/fake_platform.hpp"
#include "zolve/service/request_server/request_server.hpp"

namespace zolve::service {
namespace {

using namespace std::chrono_literals;

// Hands out `sent` once, then waits until the client is over; keeps what the
// service writes.
class SendingStream final : public ClientStream {
  public:
    explicit SendingStream(std::string sent) : sent_(std::move(sent)) {}
    // Gives the stored bytes on the first read and empties them. Every later read waits on a token
    // that nothing in this file cancels, so the client never reaches end of input and only the
    // service's own limits can end its run.
    async::Awaitable<std::optional<std::string>> read_some() override {
        if (!sent_.empty()) {
            co_return std::exchange(sent_, std::string());
        }
        co_await never_.cancelled();
        co_return std::nullopt;
    }
    // Accepts every write, so no failed write can end a client; `written` keeps everything the
    // service sent for the checks.
    async::Awaitable<bool> write_all(std::string bytes) override {
        written += bytes;
        co_return true;
    }
    std::string written;

  private:
    std::string sent_;
    async::CancellationToken never_;
};

struct ClientRun {
    async::TestRuntime runtime;
    // The fakes share the runtime's virtual clock, so the controller built on them sleeps on the
    // same time the tests advance.
    fakes::FakePlatform fakes{runtime.time()};
    std::shared_ptr<controller::Controller> controller = controller::Controller::create(
        runtime.executor(), runtime.time(),
        controller::ControllerPlatform{fakes.children, fakes.network, fakes.leak_guard,
                                       fakes.pinger, fakes.probe, fakes.watchers, fakes.clock,
                                       fakes.watch_loop->loop()},
        controller::ControllerOptions{"/opt/zolve", {}});
    std::shared_ptr<Server> server = std::make_shared<Server>(Server{controller});
    // Each served client takes its own subscription to this broadcast.
    EventSender events{kEventBroadcastCapacity};

    async::Awaitable<void> serve(std::shared_ptr<SendingStream> stream) {
        // The limits as the listener gives them, on this clock.
        ClientLimits limits;
        // Only the clock is set; every other limit keeps its default, and those defaults are what
        // the tests below measure.
        limits.time = runtime.time();
        return serve_client(server, std::move(stream), events.subscribe(), limits);
    }
};

TEST(ClientLimits, AnUnfinishedLineIsClosedAtThirtySecondsAndNotBefore) {
    ClientRun run;
    // The line is cut inside its object and has no newline, so it can never finish. The run must
    // end by the line limit exactly 30 s of virtual time after the start, with nothing written
    // back.
    auto stream = std::make_shared<SendingStream>(R"({"id":1,"body":{"type":)");
    const auto began = run.runtime.time()->now();
    run.runtime.block_on(run.serve(stream));
    EXPECT_EQ(run.runtime.time()->now() - began, 30s);
    EXPECT_EQ(stream->written, "");
}

TEST(ClientLimits, OneClientRunsThirtyTwoPingsAtOnceAndAllClientsSixtyFour) {
    ClientRun run;
    // No ping ends while the test looks.
    run.fakes.pinger->answers.set_default(std::nullopt, 1h);
    std::string pings;
    for (int i = 0; i < 40; ++i) {
        pings += R"({"id":9,"body":{"type":"ping","host":"192.0.2.1","timeoutMs":5000}})"
                 "\n";
    }
    std::vector<async::TaskHandle<void>> clients;
    // Each client sends 40 pings. The first starts 32 of them, its own limit. The second adds 32
    // more, reaching the shared 64. The third can start none, so the total stays at 64.
    for (const std::size_t running : {32u, 64u, 64u}) {
        clients.push_back(run.runtime.spawn(run.serve(std::make_shared<SendingStream>(pings))));
        // Lets the new client read its pings and start what the limits allow before the pinger's
        // calls are counted.
        run.runtime.run_until_idle();
        EXPECT_EQ(run.fakes.pinger->calls().size(), running) << "with " << clients.size();
    }
}

}  // namespace
}  // namespace zolve::service
