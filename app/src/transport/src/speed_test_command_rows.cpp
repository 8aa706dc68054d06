/*
 * Registers the speed_probe and speed_latency commands and adapts each one's page input to the
 * speed test functions. Each handler reads the shared state arguments and then its page arguments,
 * calls the measurement, and returns its JSON. Any failure along the way is turned into an error
 * text reply.
 */
#include "zolve/transport/speed_test_command_rows.hpp"

#include <memory>
#include <utility>

#include "zolve/transport/speed_test.hpp"

namespace zolve::transport {

namespace {

using commands::CommandInput;
using commands::InvokeReply;

struct SpeedState {
    SpeedTestClients clients;
    std::shared_ptr<vpn::VpnBackend> backend;
};

// The state arguments in the table's order: `clients`, then `backend`.
Result<SpeedState> speed_state(const CommandInput& input) {
    // A missing state argument ends the read with its error; clients is read first, so its error
    // is the one reported when both are missing.
    auto clients = commands::state_argument<SpeedTestClients>(input, "clients");
    if (!clients) {
        return fail(std::move(clients.error()));
    }
    auto backend = commands::state_argument<std::shared_ptr<vpn::VpnBackend>>(input, "backend");
    if (!backend) {
        return fail(std::move(backend.error()));
    }
    // Both values are copied out of the arguments into the SpeedState.
    return SpeedState{**clients, **backend};
}

// The page arguments shared by both commands, `url` first and `timeoutMs`
// and `bypassVpn` after the command's own size argument.
struct CommonArgs {
    std::string url;
    std::uint64_t size = 0;
    std::uint64_t timeout_ms = 0;
    bool bypass_vpn = false;
};

// Arguments are read in the order url, size, timeoutMs, bypassVpn, and the first missing or
// mistyped one returns its error. size_key names the size argument: "count" for latency and
// "uploadBytes" for the probe.
Result<CommonArgs> common_args(const commands::PageArgs& args, std::string_view size_key) {
    CommonArgs read;
    auto url = args.string("url");
    if (!url) {
        return fail(std::move(url.error()));
    }
    read.url = std::move(*url);
    auto size = args.u64(size_key);
    if (!size) {
        return fail(std::move(size.error()));
    }
    read.size = *size;
    auto timeout_ms = args.u64("timeoutMs");
    if (!timeout_ms) {
        return fail(std::move(timeout_ms.error()));
    }
    read.timeout_ms = *timeout_ms;
    auto bypass = args.boolean("bypassVpn");
    if (!bypass) {
        return fail(std::move(bypass.error()));
    }
    read.bypass_vpn = *bypass;
    return read;
}

async::Awaitable<InvokeReply> run_speed_latency(CommandInput input) {
    auto state = speed_state(input);
    if (!state) {
        co_return InvokeReply::error_text(state.error());
    }
    auto read = common_args(input.args, "count");
    if (!read) {
        co_return InvokeReply::error_text(read.error());
    }
    // size becomes the sample count here and the upload size in run_speed_probe; the brace order
    // must match the fields of SpeedLatencyArgs.
    SpeedLatencyArgs args{std::move(read->url), read->size, read->timeout_ms, read->bypass_vpn};
    auto samples = co_await speed_latency(std::move(state->clients), std::move(state->backend),
                                          std::move(args));
    if (!samples) {
        co_return InvokeReply::error_text(samples.error());
    }
    // A run with no samples still succeeds, and its value is "null".
    co_return InvokeReply::value(latency_json(*samples));
}

async::Awaitable<InvokeReply> run_speed_probe(CommandInput input) {
    auto state = speed_state(input);
    if (!state) {
        co_return InvokeReply::error_text(state.error());
    }
    auto read = common_args(input.args, "uploadBytes");
    if (!read) {
        co_return InvokeReply::error_text(read.error());
    }
    SpeedProbeArgs args{std::move(read->url), read->size, read->timeout_ms, read->bypass_vpn};
    auto result =
        co_await speed_probe(std::move(state->clients), std::move(state->backend), std::move(args));
    if (!result) {
        co_return InvokeReply::error_text(result.error());
    }
    co_return InvokeReply::value(probe_json(*result));
}

}  // namespace

// Each row pairs the command name with its handler.
std::vector<commands::CommandRow> speed_test_command_rows() {
    std::vector<commands::CommandRow> rows;
    rows.push_back({"speed_probe", commands::TaskBody(&run_speed_probe)});
    rows.push_back({"speed_latency", commands::TaskBody(&run_speed_latency)});
    return rows;
}

}  // namespace zolve::transport
