// The resolver's two hot paths: a host whose answers are cached (resolves per
// second), and many connections to one new host at once, which must cost one
// upstream query per record type.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/dns/server_spec.hpp"

namespace {

using namespace std::chrono_literals;
using zolve::async::Awaitable;
using zolve::async::TaskHandle;
using zolve::dns::DnsAnswer;
using zolve::dns::DohResolver;
using zolve::dns::RecordType;
using ResolveResult = std::expected<std::vector<zolve::dns::IpAddress>, zolve::dns::ResolveError>;

// Answers every query with one address of the asked type after `delay`.
class AnsweringUpstream final : public zolve::dns::DnsUpstream {
  public:
    AnsweringUpstream(std::shared_ptr<zolve::time::TimeSource> time, zolve::time::Duration delay)
        : time_(std::move(time)), delay_(delay) {}

    // Counts every call before any wait, so queries() also includes queries still in flight; with
    // zero delay there is no sleep at all.
    Awaitable<zolve::Result<DnsAnswer>> query(const zolve::dns::DnsServer&, std::string_view,
                                              RecordType type) override {
        // Relaxed ordering is enough for a counter that is read only after the resolves have been
        // joined.
        queries_.fetch_add(1, std::memory_order_relaxed);
        if (delay_ > zolve::time::Duration::zero()) {
            co_await time_->sleep_for(delay_);
        }
        // Only A gets the IPv4 answer; any other record type gets the IPv6 one.
        co_return DnsAnswer{{type == RecordType::A ? "192.0.2.10" : "2001:db8::10"}, 3600};
    }
    int queries() const { return queries_.load(); }

  private:
    std::shared_ptr<zolve::time::TimeSource> time_;
    zolve::time::Duration delay_;
    // Atomic because the threaded benchmark can run queries on several workers at once.
    std::atomic<int> queries_{0};
};

zolve::dns::ResolverSettings one_server(bool enable_ipv6) {
    zolve::dns::ResolverSettings settings;
    // Dereferences the parsed spec, so the spec text must parse.
    settings.servers = std::make_shared<const std::vector<zolve::dns::DnsServer>>(
        std::vector{*zolve::dns::parse_server_spec("192.0.2.1")});
    // With IPv6 enabled a resolve asks for both A and AAAA, which is why the shared benchmark
    // expects 2 queries.
    settings.enable_ipv6 = enable_ipv6;
    return settings;
}

Awaitable<void> resolve_in_loop(DohResolver resolver, benchmark::State& state) {
    // The loop runs inside one coroutine, so each iteration costs a resolve but no block_on.
    for (auto _ : state) {
        ResolveResult result = co_await resolver.resolve("cached.example");
        benchmark::DoNotOptimize(result);
    }
}

// Argument: 1 asks for A and AAAA (the default settings), 0 for A only.
void BM_CachedResolve(benchmark::State& state) {
    zolve::async::TestRuntime runtime;
    auto upstream = std::make_shared<AnsweringUpstream>(runtime.time(), zolve::time::Duration{});
    DohResolver resolver(upstream, runtime.time(), one_server(state.range(0) != 0));
    // An untimed first resolve fills the cache before the timed loop.
    runtime.block_on(resolver.resolve("cached.example"));
    runtime.block_on(resolve_in_loop(resolver, state));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedResolve)->Arg(0)->Arg(1);

Awaitable<int> join_all(std::vector<TaskHandle<ResolveResult>> handles) {
    int resolved = 0;
    for (auto& handle : handles) {
        // Handles are joined in order; a slow first handle only delays the count, not the result.
        auto joined = co_await handle.join();
        // A resolve counts only if its task joined and the resolve itself succeeded.
        resolved += joined && *joined ? 1 : 0;
    }
    co_return resolved;
}

// One new host, 1,000 resolves started together: a fresh resolver each
// iteration, an upstream that takes 1 ms; `queries` per iteration should be 2.
template <typename Runtime>
void run_shared_resolves(benchmark::State& state, Runtime& runtime,
                         std::shared_ptr<zolve::time::TimeSource> time) {
    constexpr int kResolves = 1000;
    int queries = 0;
    for (auto _ : state) {
        // A new upstream and resolver each iteration keep the cache cold; the 1 ms delay keeps the
        // first query pending while the other resolves start, so they can share it.
        auto upstream = std::make_shared<AnsweringUpstream>(time, 1ms);
        DohResolver resolver(upstream, time, one_server(true));
        std::vector<TaskHandle<ResolveResult>> handles;
        handles.reserve(kResolves);
        for (int i = 0; i < kResolves; ++i) {
            handles.push_back(runtime.spawn(resolver.resolve("shared.example")));
        }
        benchmark::DoNotOptimize(runtime.block_on(join_all(std::move(handles))));
        queries += upstream->queries();
    }
    state.SetItemsProcessed(state.iterations() * kResolves);
    state.counters["queries"] =
        benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kAvgIterations);
}

void BM_SharedResolvesVirtualTime(benchmark::State& state) {
    zolve::async::TestRuntime runtime;
    // Timers here run on virtual time, so the 1 ms upstream delay costs no wall time.
    run_shared_resolves(state, runtime, runtime.time());
}
BENCHMARK(BM_SharedResolvesVirtualTime);

void BM_SharedResolvesThreaded(benchmark::State& state) {
    // Four worker threads and the real clock; a failed start skips the benchmark with the error.
    auto runtime = zolve::async::Runtime::start({.worker_threads = 4});
    if (!runtime) {
        state.SkipWithError(runtime.error().c_str());
        return;
    }
    run_shared_resolves(state, **runtime, zolve::time::real_time());
    (*runtime)->shutdown();
}
BENCHMARK(BM_SharedResolvesThreaded)->UseRealTime();

}  // namespace
