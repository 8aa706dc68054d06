// Pipe line throughput: the service writes a status event per change and
// reads whole engine configurations in one saveConfig line.

#include <benchmark/benchmark.h>

#include <string>

#include "zolve/protocol/line_writer.hpp"
#include "zolve/protocol/request_line_reader.hpp"

namespace {

using namespace zolve::protocol;

// Serialises one Status event per iteration. The event is built once outside the loop, so only
// write_event_line is timed.
void BM_WriteStatusEventLine(benchmark::State& state) {
    const Event event = event::Status{VpnStatus::Connected};
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_event_line(event));
    }
    // Counting one item per iteration makes the report show lines per second next to the time per
    // line.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteStatusEventLine);

// An engine configuration of about 64 KiB, quote-heavy like the real ones.
std::string engine_configuration_of_64_kib() {
    std::string config = R"({"log":{"loglevel":"warning"},"routing":{"rules":[)";
    // Appends rules until the text reaches 65336 bytes. The 200-byte margin covers the last rule
    // (about 76 bytes) and the closing text (71 bytes), so the result stays just under 64 KiB.
    for (int i = 0; config.size() < 64 * 1024 - 200; ++i) {
        if (i > 0) config += ',';
        config += R"({"type":"field","domain":["domain:example)" + std::to_string(i) +
                  R"(.com"],"outboundTag":"direct"})";
    }
    config += R"(]},"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks"}]})";
    return config;
}

void BM_ReadSaveConfigLine64KiB(benchmark::State& state) {
    const std::string line =
        write_request_line({7, request::SaveConfig{engine_configuration_of_64_kib()}});
    for (auto _ : state) {
        auto outcome = read_request_line(line);
        if (!std::holds_alternative<IncomingRequest>(outcome)) {
            state.SkipWithError("the saveConfig line did not parse");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes per iteration times iterations lets the report show the parse rate in bytes per
    // second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ReadSaveConfigLine64KiB);

}  // namespace
