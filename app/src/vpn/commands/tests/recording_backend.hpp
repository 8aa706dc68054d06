/*
 * Implements every VpnBackend operation as a recorder. Each call appends one text line to calls_
 * under the mutex, then answers from a public field that the test sets. The Result<void>
 * operations share outcome, status answers with status_answer and ping answers with latency.
 * physical_address always answers with nothing. Tests read the lines back through calls() to check
 * which operations ran, in what order and with what arguments.
 */
#pragma once

// A VpnBackend for tests: records each call as a line and answers as the test
// sets. Safe to call from several tasks at once.

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::vpn {

class RecordingBackend final : public VpnBackend {
  public:
    async::Awaitable<Result<void>> save_config(std::string config_json) override {
        // The argument is appended verbatim, so a config of `{}` is recorded as "save_config {}".
        record("save_config " + config_json);
        co_return outcome;
    }
    async::Awaitable<Result<void>> delete_config() override {
        record("delete_config");
        co_return outcome;
    }
    async::Awaitable<Result<void>> set_session_expiry(std::int64_t expires_at_ms) override {
        // An expiresAtMs of 5000 is recorded as "set_session_expiry 5000".
        record(fmt::format("set_session_expiry {}", expires_at_ms));
        co_return outcome;
    }
    async::Awaitable<Result<void>> clear_session_expiry() override {
        record("clear_session_expiry");
        co_return outcome;
    }
    async::Awaitable<Result<void>> start() override {
        record("start");
        co_return outcome;
    }
    async::Awaitable<Result<void>> stop() override {
        record("stop");
        co_return outcome;
    }
    async::Awaitable<protocol::VpnStatus> status() override {
        record("status");
        co_return status_answer;
    }
    async::Awaitable<std::optional<double>> ping(std::string host,
                                                 std::uint64_t timeout_ms) override {
        // A host of "h" with a 250 ms timeout is recorded as "ping h 250".
        record(fmt::format("ping {} {}", host, timeout_ms));
        co_return latency;
    }
    async::Awaitable<std::optional<text::Ipv4Address>> physical_address() override {
        record("physical_address");
        co_return std::nullopt;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller's vector does not change when later
        // calls record.
        return calls_;
    }

    // The mutex guards only the call list and these answer fields are read without it, so a test
    // sets them before making the calls it checks.
    Result<void> outcome = ok();
    protocol::VpnStatus status_answer = protocol::VpnStatus::Disconnected;
    // Empty by default, so vpn_ping resolves null unless a test sets a latency.
    std::optional<double> latency;

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace zolve::vpn
