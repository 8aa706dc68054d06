// Cost of one DNS exchange's own work: writing the query and turning a
// response of many records into answer texts.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zolve/dns/wire/answer_records.hpp"
#include "zolve/dns/wire/dns_message.hpp"
#include "zolve/dns/wire/query_encoder.hpp"

namespace {

using namespace zolve::dns;

// A response to "host.example A" with `count` compressed A records.
std::vector<std::uint8_t> response_with(int count) {
    std::vector<std::uint8_t> out = {
        0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<std::uint8_t>(count), 0, 0, 0, 0};
    for (const char* label : {"host", "example"}) {
        out.push_back(static_cast<std::uint8_t>(std::string_view(label).size()));
        out.insert(out.end(), label, label + std::string_view(label).size());
    }
    out.insert(out.end(), {0, 0, 1, 0, 1});
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2,
                               static_cast<std::uint8_t>(i)});
    }
    return out;
}

void BM_EncodeQuery(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(wire::encode_query(0, "api.host.example.", RecordType::AAAA));
    }
}
BENCHMARK(BM_EncodeQuery);

void BM_DecodeAndAnswer(benchmark::State& state) {
    const auto bytes = response_with(static_cast<int>(state.range(0)));
    const wire::DnsQuestion asked{"host.example", wire_type(RecordType::A), 1};
    for (auto _ : state) {
        auto message = wire::decode_message(bytes);
        benchmark::DoNotOptimize(wire::answer_from_message(*message, asked, RecordType::A));
    }
}
BENCHMARK(BM_DecodeAndAnswer)->Arg(1)->Arg(40);

}  // namespace
