/*
 * Runs the speed-test measurements the page asks for and turns their results into JSON.
 * speed_latency and speed_probe each check the URL, pick an HTTP client through select_client,
 * then time requests whose response bodies are discarded. latency_json and probe_json render the
 * results, with "null" for no measurement. Invalid input or a failed client choice is a Result
 * error. A zero time-out, a failed or non-2xx request, or running out of time gives an empty
 * measurement instead.
 */
#include "zolve/transport/speed_test.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "zolve/base/time/timeout.hpp"

// GCC 12 at -O2 takes Asio's coroutine frame allocator, once a coroutine of
// this file is inlined into its caller here, for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zolve::transport {

namespace {

using Clock = std::chrono::steady_clock;

// (whole seconds + nanoseconds / 1e9) x 1000 of the time since `start`.
double elapsed_ms(Clock::time_point start, Clock::time_point end = Clock::now()) {
    // Example: a span of 1.5 s gives seconds 1 and nanos 500000000, so the result is (1 + 0.5) x
    // 1000 = 1500 ms.
    const auto span = end - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) *
           1000.0;
}

// The warm-up, then `count` timed rounds; nothing when any round failed.
async::Awaitable<std::optional<std::vector<double>>> latency_rounds(HttpClient client,
                                                                    RequestUrl url,
                                                                    std::uint64_t count) {
    // The warm-up round is not timed, so its cost enters no sample; one failed round, warm-up or
    // timed, discards all samples.
    const bool warmed = co_await time_one_round(client, url);
    if (!warmed) {
        co_return std::nullopt;
    }
    std::vector<double> samples;
    samples.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each sample spans one whole request, from before the send until the dropped body has
        // been read to its end.
        const Clock::time_point start = Clock::now();
        const bool answered = co_await time_one_round(client, url);
        if (!answered) {
            co_return std::nullopt;
        }
        samples.push_back(elapsed_ms(start));
    }
    co_return samples;
}

// A limit the monotonic clock can add to now without overflowing (30 years).
std::chrono::milliseconds time_limit(std::uint64_t timeout_ms) {
    // Example: a timeout_ms of 2^64 - 1 is clamped to 10^12 ms, which fits the signed 64-bit
    // millisecond count.
    constexpr std::uint64_t kLongest = 1'000'000'000'000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_ms, kLongest)));
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Takes the head and every piece, keeping nothing.
ResponseSink dropping_sink() {
    return ResponseSink{[](const ResponseHead&) { return SinkAnswer::proceed; },
                        [](std::string_view) {
                            return SinkAnswer::proceed;
                        }};
}

// `size` zero bytes, written into curl's buffer as it asks: the body is never
// held in memory.
BodySource zero_body(std::uint64_t size) {
    auto left = std::make_shared<std::uint64_t>(size);
    // `left` is shared, so every copy of the callback counts down the same total. Example: 10000
    // bytes read through a 4096-byte buffer give 4096, 4096 and 1808 bytes, then 0.
    return BodySource{size, [left](std::span<char> buffer) {
                          const std::size_t count = static_cast<std::size_t>(
                              std::min<std::uint64_t>(*left, buffer.size()));
                          std::memset(buffer.data(), 0, count);
                          *left -= count;
                          return count;
                      }};
}

nlohmann::json number(double value) {
    return nlohmann::json(value);
}

}  // namespace

async::Awaitable<Result<std::optional<std::vector<double>>>> speed_latency(
    SpeedTestClients clients, std::shared_ptr<vpn::VpnBackend> backend, SpeedLatencyArgs args) {
    auto url = check_speed_test_url(args.url);
    if (!url) {
        co_return fail(std::move(url.error()));
    }
    // The count is capped at kMaxLatencySamples, and that capped value is what latency_rounds
    // reserves and loops over.
    const std::uint64_t count = std::min(args.count, kMaxLatencySamples);
    auto client = co_await select_client(clients, *backend, args.bypass_vpn);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    // A zero time-out yields no measurement; it is checked only after the URL and the client, so
    // those errors still surface.
    if (args.timeout_ms == 0) {
        co_return std::nullopt;
    }
    const auto time = time::real_time();
    const auto limit = time_limit(args.timeout_ms);
    async::Awaitable<std::optional<std::vector<double>>> rounds =
        latency_rounds(std::move(*client), std::move(*url), count);
    // The whole set of rounds, warm-up included, races one deadline; losing the race yields
    // nullopt rather than partial samples.
    auto raced = co_await time::timeout(*time, limit, std::move(rounds));
    if (!raced) {
        co_return std::nullopt;
    }
    co_return std::move(*raced);
}

async::Awaitable<bool> time_one_round(HttpClient client, RequestUrl url) {
    OutgoingRequest request{"GET", std::move(url), {}, std::nullopt, std::chrono::milliseconds(0)};
    auto outcome = co_await client.send_streaming(std::move(request), dropping_sink());
    // A round counts only if the exchange finished, the sink did not stop it, and the status was
    // 2xx.
    co_return outcome && !outcome->stopped && is_success(outcome->head.status);
}

async::Awaitable<Result<std::optional<ProbeResult>>> speed_probe(
    SpeedTestClients clients, std::shared_ptr<vpn::VpnBackend> backend, SpeedProbeArgs args) {
    auto url = check_speed_test_url(args.url);
    if (!url) {
        co_return fail(std::move(url.error()));
    }
    // The size limit is checked before a client is selected, so an oversized request never queries
    // the VPN backend.
    if (args.upload_bytes > kMaxUploadBytes) {
        co_return fail("upload of {} bytes is over {}", args.upload_bytes, kMaxUploadBytes);
    }
    auto client = co_await select_client(clients, *backend, args.bypass_vpn);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    if (args.timeout_ms == 0) {
        co_return std::nullopt;
    }
    const bool upload = args.upload_bytes > 0;
    // An upload is a POST of upload_bytes zero bytes; otherwise it is a GET whose body is
    // downloaded and dropped. Here the time-out goes on the request itself rather than being raced
    // as in speed_latency.
    OutgoingRequest request{
        upload ? "POST" : "GET", std::move(*url), {}, std::nullopt, time_limit(args.timeout_ms)};
    std::optional<BodySource> source;
    if (upload) {
        request.headers.emplace_back("content-type", "application/octet-stream");
        source = zero_body(args.upload_bytes);
    }
    // Written by the sink on the engine's thread; read once the await is over.
    std::optional<Clock::time_point> head_at;
    ResponseSink sink = dropping_sink();
    // Records when the head arrived and stops the transfer early on a non-2xx status, so no body
    // is read for an error.
    sink.on_head = [&head_at](const ResponseHead& head) {
        head_at = Clock::now();
        return is_success(head.status) ? SinkAnswer::proceed : SinkAnswer::stop;
    };
    const Clock::time_point start = Clock::now();
    auto outcome =
        co_await client->send_streaming(std::move(request), std::move(sink), std::move(source));
    const Clock::time_point end = Clock::now();
    // head_at is required too: without it there is no first-byte time to report.
    if (!outcome || outcome->stopped || !is_success(outcome->head.status) || !head_at) {
        co_return std::nullopt;
    }
    // Both figures are measured from the same start: firstByteMs runs until the head arrived, and
    // totalMs until the transfer ended.
    co_return ProbeResult{elapsed_ms(start, *head_at), elapsed_ms(start, end)};
}

std::string latency_json(const std::optional<std::vector<double>>& samples) {
    // "null" tells the page there was no measurement, as distinct from an empty array when zero
    // rounds were asked for.
    if (!samples) {
        return "null";
    }
    nlohmann::json list = nlohmann::json::array();
    for (const double sample : *samples) {
        list.push_back(number(sample));
    }
    return list.dump();
}

std::string probe_json(const std::optional<ProbeResult>& result) {
    if (!result) {
        return "null";
    }
    // nlohmann's objects are ordered by key; "firstByteMs" < "totalMs" keeps
    // the order the page reads them in.
    nlohmann::json object = nlohmann::json::object();
    object["firstByteMs"] = number(result->first_byte_ms);
    object["totalMs"] = number(result->total_ms);
    return object.dump();
}

}  // namespace zolve::transport
