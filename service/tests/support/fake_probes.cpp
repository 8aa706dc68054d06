/*
 * Implements the ping and connectivity-probe fakes. Each call first writes its line to the shared
 * call log, then answers with the next scripted value after that value's delay on the time source.
 * The pinger also keeps each call's arguments for tests to inspect.
 */
#include "zolve/service/fakes/fake_probes.hpp"

#include <fmt/format.h>

namespace zolve::service::fakes {

FakePinger::FakePinger(std::shared_ptr<time::TimeSource> time, std::shared_ptr<CallLog> log)
    : time_(std::move(time)), log_(std::move(log)) {}

async::Awaitable<std::optional<double>> FakePinger::ping(
    std::string host, time::Duration timeout, std::optional<platform::Ipv4Address> source) {
    // The log line is built before `host` is moved into the record below.
    log_->add("ping " + host);
    {
        // This lock guards only `calls_`; the script has its own lock.
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{std::move(host), timeout, source});
    }
    return answer_after_delay(answers, *time_);
}

std::vector<FakePinger::Call> FakePinger::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

FakeConnectivityProbe::FakeConnectivityProbe(std::shared_ptr<time::TimeSource> time,
                                             std::shared_ptr<CallLog> log)
    : time_(std::move(time)), log_(std::move(log)) {}

async::Awaitable<bool> FakeConnectivityProbe::probe(platform::InterfaceIndex tunnel_interface,
                                                    time::Duration /*timeout*/) {
    // The timeout is not used, so a probe lasts only as long as its scripted delay.
    log_->add(fmt::format("probe {}", tunnel_interface));
    return answer_after_delay(answers, *time_);
}

}  // namespace zolve::service::fakes
