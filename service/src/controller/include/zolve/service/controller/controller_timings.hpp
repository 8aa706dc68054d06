#pragma once

// Every wait, pause and limit of the connect steps, the expiry timer and the
// reconnect policy, with the product's values. Tests inject their own.

#include <chrono>
#include <cstdint>
#include <vector>

#include "zolve/base/time/time_source.hpp"

namespace zolve::controller {

using namespace std::chrono_literals;

inline constexpr time::Duration kSocksReadyTimeout = 20s;
inline constexpr time::Duration kSocksReadyInterval = 500ms;
inline constexpr time::Duration kAdapterTimeout = 20s;
inline constexpr time::Duration kSettleDelay = 1s;
inline constexpr int kProbeAttempts = 2;
inline constexpr time::Duration kProbeTimeout = 5s;
inline constexpr time::Duration kProbePause = 2s;
inline constexpr time::Duration kNoNetworkLimit = 120s;
inline constexpr time::Duration kNoNetworkRecheck = 10s;
inline constexpr time::Duration kFreshConfigWait = 60s;
// The expiry timer re-reads the wall clock at least this often, so a clock
// change is noticed.
inline constexpr time::Duration kExpiryRecheck = 30s;
// A drop this close to the expiry stops instead of reconnecting.
inline constexpr std::uint64_t kReconnectExpiryMarginMs = 5000;

inline std::vector<time::Duration> default_reconnect_pauses() {
    return {1s, 2s, 4s};
}

struct ControllerTimings {
    time::Duration socks_ready_timeout = kSocksReadyTimeout;
    time::Duration socks_ready_interval = kSocksReadyInterval;
    time::Duration adapter_timeout = kAdapterTimeout;
    time::Duration settle_delay = kSettleDelay;
    int probe_attempts = kProbeAttempts;
    time::Duration probe_timeout = kProbeTimeout;
    time::Duration probe_pause = kProbePause;
    // One reconnect attempt after each pause.
    std::vector<time::Duration> reconnect_pauses = default_reconnect_pauses();
    time::Duration no_network_limit = kNoNetworkLimit;
    time::Duration no_network_recheck = kNoNetworkRecheck;
    time::Duration fresh_config_wait = kFreshConfigWait;
    time::Duration expiry_recheck = kExpiryRecheck;
    std::uint64_t reconnect_expiry_margin_ms = kReconnectExpiryMarginMs;
};

}  // namespace zolve::controller
