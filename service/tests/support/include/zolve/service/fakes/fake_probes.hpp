/*
 * Declares the ping, probe and wall-clock fakes. The pinger and probe answer from scripts whose
 * delays run on the shared time source and log each call. The pinger also keeps the arguments of
 * every call. The clock reads the wall time of that same time source.
 */
#pragma once

// The small fakes: ping, probe and wall clock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zolve/service/fakes/call_log.hpp"
#include "zolve/service/fakes/script.hpp"
#include "zolve/service/platform/clock.hpp"
#include "zolve/service/platform/connectivity_probe.hpp"
#include "zolve/service/platform/pinger.hpp"

namespace zolve::service::fakes {

class FakePinger final : public platform::Pinger {
  public:
    // The arguments of one ping, kept in call order.
    struct Call {
        std::string host;
        time::Duration timeout{};
        std::optional<platform::Ipv4Address> source;
    };

    FakePinger(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log);

    async::Awaitable<std::optional<double>> ping(
        std::string host, time::Duration timeout,
        std::optional<platform::Ipv4Address> source) override;

    // By default every ping answers with an empty optional after no delay. Queued values come
    // first.
    Script<std::optional<double>> answers{std::nullopt};
    // Returns a copy taken under the lock, so it can be read while pings continue.
    std::vector<Call> calls() const;

  private:
    std::shared_ptr<time::TimeSource> time_;
    std::shared_ptr<CallLog> log_;
    // This mutex guards `calls_` only.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class FakeConnectivityProbe final : public platform::ConnectivityProbe {
  public:
    FakeConnectivityProbe(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log);

    async::Awaitable<bool> probe(platform::InterfaceIndex tunnel_interface,
                                 time::Duration timeout) override;

    // By default every probe succeeds at once.
    Script<bool> answers{true};

  private:
    std::shared_ptr<time::TimeSource> time_;
    std::shared_ptr<CallLog> log_;
};

// The wall clock of the virtual time source (set it there to jump the clock).
class FakeClock final : public platform::Clock {
  public:
    explicit FakeClock(std::shared_ptr<time::TimeSource> time) : time_(std::move(time)) {}
    // This forwards to the time source's wall milliseconds, so a jump made there shows up here.
    std::uint64_t now_ms() override { return time_->wall_ms(); }

  private:
    std::shared_ptr<time::TimeSource> time_;
};

}  // namespace zolve::service::fakes
