#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/speed_test_clients.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::transport {

// More latency samples than this are not taken in one call.
inline constexpr std::uint64_t kMaxLatencySamples = 50;
// The largest upload one probe sends.
inline constexpr std::uint64_t kMaxUploadBytes = 64000000;

struct SpeedLatencyArgs {
    std::string url;
    std::uint64_t count = 0;
    std::uint64_t timeout_ms = 0;  // 0: the deadline has passed at once
    bool bypass_vpn = false;
};

struct SpeedProbeArgs {
    std::string url;
    std::uint64_t upload_bytes = 0;  // 0: a GET; otherwise a POST of that many zero bytes
    std::uint64_t timeout_ms = 0;    // 0: the time-out has passed at once
    bool bypass_vpn = false;
};

// Milliseconds from the monotonic clock.
struct ProbeResult {
    double first_byte_ms = 0;
    double total_ms = 0;
};

// One GET of `url`: true when the status is 2xx and the whole body (dropped
// as it arrives) was read.
async::Awaitable<bool> time_one_round(HttpClient client, RequestUrl url);

// The commands' bodies. A refused URL or upload size, or a client that
// cannot be built, is the command's failure (its message); a measurement
// that fails in any way (transport, status, time-out) is nullopt, with no
// log line.
async::Awaitable<Result<std::optional<std::vector<double>>>> speed_latency(
    SpeedTestClients clients, std::shared_ptr<vpn::VpnBackend> backend, SpeedLatencyArgs args);
async::Awaitable<Result<std::optional<ProbeResult>>> speed_probe(
    SpeedTestClients clients, std::shared_ptr<vpn::VpnBackend> backend, SpeedProbeArgs args);

// The answers as JSON: a list of numbers or null; {"firstByteMs", "totalMs"}
// or null. Numbers in their shortest exact form.
std::string latency_json(const std::optional<std::vector<double>>& samples);
std::string probe_json(const std::optional<ProbeResult>& result);

}  // namespace zolve::transport
