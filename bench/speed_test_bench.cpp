// The speed test against curl on the same local HTTPS server (our
// speed_test_server.py, names through a local DoH server): speed_probe
// downloads of 200 MB against `curl -o /dev/null`, uploads of 64 MB (the
// most one probe sends) against `curl -T`, the resident memory a 64 MB upload
// adds, and speed_latency of 50 against 50 sequential requests of one curl.
// The binary re-runs itself in a network namespace of its own (unshare -n),
// so nothing it does leaves loopback. Numbers are printed, not asserted.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speed_test_fixture.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/transport/speed_test.hpp"

namespace {

using namespace zolve;
using namespace zolve::transport;
using namespace zolve::transport::testing;

// 200 MB in decimal, not MiB.
constexpr std::uint64_t kDownloadBytes = 200'000'000;
// Uploads use the largest amount one probe sends, and the curl upload sends the same amount, so
// the two rates compare like with like.
constexpr std::uint64_t kUploadBytes = kMaxUploadBytes;

// State shared by every benchmark. Members are initialised in declaration order: servers first,
// then the runtime and the resolver, which reads servers.pki.
struct Bench {
    SpeedServers servers;
    std::unique_ptr<async::Runtime> runtime = *async::Runtime::start({3, 2});
    dns::DohResolver resolver = doh_resolver(servers.pki);
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    // Optional so it can be emplaced in the constructor body, after the resolver it refers to
    // already exists.
    std::optional<SpeedTestClients> clients;

    explicit Bench(SpeedServers servers_in) : servers(std::move(servers_in)) {
        CountingBuilder builder{servers.pki.ca_cert.string()};
        clients.emplace(resolver, SpeedTestClientsOptions{builder, &device_holding, &std::cerr});
    }

    std::string curl(const std::string& rest) const {
        return fmt::format(
            "curl -s --fail --noproxy '*' --cacert '{}' --resolve '{}:{}:127.0.0.1' {}",
            servers.pki.ca_cert.string(), speed_test_host(), servers.port, rest);
    }
    std::string down() const {
        return servers.url(fmt::format("/__down?bytes={}", kDownloadBytes));
    }
};

// Set in main before any benchmark runs and deleted after they all finish.
Bench* bench = nullptr;

// Runs one speed_probe to completion on the runtime, blocking the calling thread. A failed run
// yields nullopt, so callers only test has_value.
std::optional<ProbeResult> probe(std::string url, std::uint64_t upload) {
    auto result = bench->runtime->block_on(
        speed_probe(*bench->clients, bench->backend, {std::move(url), upload, 120000, false}));
    return result ? *result : std::nullopt;
}

void report_rate(benchmark::State& state, std::uint64_t bytes) {
    // Iterations times bytes, measured against real time, gives the wall-clock rate. For example,
    // 3 runs of 200 MB over 6 s report about 100 MB/s.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_SpeedProbeDownload(benchmark::State& state) {
    for (auto _ : state) {
        if (!probe(bench->down(), 0)) {
            state.SkipWithError("the probe failed");
        }
    }
    report_rate(state, kDownloadBytes);
}

void BM_CurlDownload(benchmark::State& state) {
    // The command is built once, so each timed iteration is only the curl process itself.
    // std::system returns nonzero when curl fails, and with --fail that includes HTTP errors.
    const std::string command = bench->curl(fmt::format("-o /dev/null '{}'", bench->down()));
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
        }
    }
    report_rate(state, kDownloadBytes);
}

void BM_SpeedProbeUpload(benchmark::State& state) {
    for (auto _ : state) {
        if (!probe(bench->servers.url("/__up"), kUploadBytes)) {
            state.SkipWithError("the probe failed");
        }
    }
    report_rate(state, kUploadBytes);
}

void BM_CurlUpload(benchmark::State& state) {
    // head -c streams zeros into `curl -T -`, which reads the body from stdin. The explicit
    // Content-Length gives the server the length up front; reading from a pipe, curl cannot know
    // it.
    const std::string command = fmt::format(
        "head -c {} /dev/zero | {}", kUploadBytes,
        bench->curl(fmt::format("-o /dev/null -X POST -H 'Content-Length: {}' -T - '{}'",
                                kUploadBytes, bench->servers.url("/__up"))));
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
        }
    }
    report_rate(state, kUploadBytes);
}

// Reads the current resident size in kB from the VmRSS line. substr(6) drops "VmRSS:", and stol
// skips the leading spaces and stops at " kB". Returns 0 if the line is absent.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The most resident memory above the start seen while one upload runs.
void BM_UploadResidentMemory(benchmark::State& state) {
    // Keeps the largest growth over all iterations, not an average.
    long grown = 0;
    for (auto _ : state) {
        const long before = resident_kib();
        std::atomic<bool> done{false};
        std::atomic<long> peak{before};
        // Samples every 5 ms on a second thread while the probe runs on this one, so a spike
        // shorter than that can be missed. Only the sampler writes peak.
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), resident_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const bool sent = probe(bench->servers.url("/__up"), kUploadBytes).has_value();
        // Setting done and joining before peak is read makes the final sample part of the result.
        done = true;
        sampler.join();
        if (!sent) {
            state.SkipWithError("the probe failed");
        }
        grown = std::max(grown, peak.load() - before);
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(grown);
}

void BM_SpeedLatency50(benchmark::State& state) {
    for (auto _ : state) {
        auto samples = bench->runtime->block_on(
            speed_latency(*bench->clients, bench->backend,
                          {bench->servers.url("/__down?bytes=0"), 50, 60000, false}));
        // Two checks: the outer one for a run that failed, the inner one for a run that produced
        // no samples.
        if (!samples || !*samples) {
            state.SkipWithError("the latency measurement failed");
        }
    }
}

void BM_Curl50Sequential(benchmark::State& state) {
    std::string urls;
    for (int i = 0; i < 51; ++i) {  // a warm-up and 50, as speed_latency sends
        urls += fmt::format(" -o /dev/null '{}'", bench->servers.url("/__down?bytes=0"));
    }
    // One curl process fetches all 51 URLs, so process start-up is paid once per iteration, not
    // once per request.
    const std::string command = bench->curl(urls);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
        }
    }
}

// Fixed small iteration counts, because each run moves hundreds of megabytes. Real time is needed
// because the work happens in runtime threads and in child curl processes, so the main thread's
// CPU time would undercount it.
BENCHMARK(BM_SpeedProbeDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SpeedProbeUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UploadResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SpeedLatency50)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Curl50Sequential)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Its presence in the environment means the process already runs inside its own network namespace.
constexpr const char* kInsideMarker = "ZOLVE_BENCH_NETNS";

}  // namespace

int main(int argc, char** argv) {
    // First start: set the marker, then re-exec through `unshare -n`. sh brings loopback up and
    // execs "$0" "$@". The program's own argv follows the script, so argv[0] becomes $0 and the
    // benchmark flags become $@. The marker is inherited, so the second start skips this branch.
    if (getenv(kInsideMarker) == nullptr) {
        setenv(kInsideMarker, "1", 1);
        std::vector<char*> command{const_cast<char*>("unshare"),
                                   const_cast<char*>("-n"),
                                   const_cast<char*>("--"),
                                   const_cast<char*>("/bin/sh"),
                                   const_cast<char*>("-c"),
                                   const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i) {
            command.push_back(argv[i]);
        }
        command.push_back(nullptr);
        // Returns only if the exec failed.
        execvp("unshare", command.data());
        std::perror("unshare");
        return 1;
    }
    // The servers start inside the namespace and listen on loopback. wait_ready must succeed
    // before any benchmark can use them.
    auto servers = SpeedServers::start("127.0.0.1");
    if (!servers || !servers->wait_ready()) {
        std::fprintf(stderr, "the servers did not start: %s\n",
                     servers ? "not ready" : servers.error().c_str());
        return 1;
    }
    // Built before benchmark::Initialize, so every benchmark finds bench set. Initialize then
    // consumes the benchmark flags from argv.
    bench = new Bench(std::move(*servers));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete bench;
    return 0;
}
