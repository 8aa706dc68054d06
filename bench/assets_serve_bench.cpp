// Serving the embedded front end: decompression on every request, plus the
// security policy on the page.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "zolve/assets/asset_server.hpp"
#include "zolve/assets/content_type.hpp"
#include "zolve/assets/web_assets.hpp"

namespace {

using zolve::assets::AssetServer;
using zolve::assets::EmbeddedFile;
using zolve::assets::web_assets;

// The server is built once, outside the timed loop, so each iteration times only serve; a failed
// serve ends the run with its error.
void serve(benchmark::State& state, std::string_view path) {
    const AssetServer server(web_assets(), web_assets().release_policy);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto served = server.serve(path);
        if (!served) {
            state.SkipWithError(served.error().c_str());
            return;
        }
        bytes = served->body.size();
        benchmark::DoNotOptimize(served);
    }
    // Throughput uses the size of the last body served, times the number of iterations.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.SetLabel(std::string(path));
}

void BM_ServePage(benchmark::State& state) {
    serve(state, "/index.html");
}
BENCHMARK(BM_ServePage);

void BM_ServeLargestScript(benchmark::State& state) {
    std::string_view largest;
    std::size_t largest_size = 0;
    // Keeps the biggest file typed as JavaScript; with the strict comparison, a tie keeps the file
    // found first.
    for (const EmbeddedFile& file : web_assets().files) {
        if (zolve::assets::content_type_for(file.path) == "text/javascript" &&
            file.size > largest_size) {
            largest = file.path;
            largest_size = file.size;
        }
    }
    serve(state, largest);
}
BENCHMARK(BM_ServeLargestScript);

}  // namespace
