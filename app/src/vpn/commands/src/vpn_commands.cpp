/*
 * Implements the eight command bodies and the selection among them. run_vpn_command compares the
 * command name with each known name in turn and reads that command's page arguments through
 * PageArgs. It stops at the first failed read, and only after every read succeeds does it await a
 * body. Each body awaits one backend operation and converts its answer. Result<void> operations
 * pass through null_or_text, status becomes its name string, and ping becomes a number or null.
 */
#include "zolve/vpn/vpn_commands.hpp"

#include <cmath>
#include <utility>

namespace zolve::vpn {

namespace {

// Arguments are named before they are awaited on: g++ 12 destroys a
// temporary made inside a co_await expression twice (see awaitable.hpp).

CommandResult null_or_text(const Result<void>& outcome) {
    // The backend's failure text is forwarded unchanged, so the page sees the backend's own
    // wording.
    if (!outcome) {
        return fail(outcome.error());
    }
    return json::Value(nullptr);
}

}  // namespace

async::Awaitable<CommandResult> vpn_save_config(std::shared_ptr<VpnBackend> backend,
                                                std::string config_json) {
    co_return null_or_text(co_await backend->save_config(std::move(config_json)));
}

async::Awaitable<CommandResult> vpn_delete_config(std::shared_ptr<VpnBackend> backend) {
    co_return null_or_text(co_await backend->delete_config());
}

async::Awaitable<CommandResult> vpn_set_session_expiry(std::shared_ptr<VpnBackend> backend,
                                                       std::int64_t expires_at_ms) {
    co_return null_or_text(co_await backend->set_session_expiry(expires_at_ms));
}

async::Awaitable<CommandResult> vpn_clear_session_expiry(std::shared_ptr<VpnBackend> backend) {
    co_return null_or_text(co_await backend->clear_session_expiry());
}

async::Awaitable<CommandResult> vpn_start(std::shared_ptr<VpnBackend> backend) {
    co_return null_or_text(co_await backend->start());
}

async::Awaitable<CommandResult> vpn_stop(std::shared_ptr<VpnBackend> backend) {
    co_return null_or_text(co_await backend->stop());
}

async::Awaitable<CommandResult> vpn_status(std::shared_ptr<VpnBackend> backend) {
    // status has no failure path here, so vpn_status always resolves with a name and never
    // rejects.
    const protocol::VpnStatus status = co_await backend->status();
    co_return json::Value(std::string(protocol::name_of(status)));
}

async::Awaitable<CommandResult> vpn_ping(std::shared_ptr<VpnBackend> backend, std::string host,
                                         std::uint64_t timeout_ms) {
    const std::optional<double> latency = co_await backend->ping(std::move(host), timeout_ms);
    // No reply (nullopt) and a non-finite latency such as NaN or infinity both resolve null, since
    // JSON has no number for those values.
    if (latency && std::isfinite(*latency)) {
        co_return json::Value(*latency);
    }
    co_return json::Value(nullptr);
}

bool is_vpn_command(std::string_view name) {
    for (const std::string_view command : kVpnCommandNames) {
        if (command == name) {
            return true;
        }
    }
    return false;
}

async::Awaitable<CommandResult> run_vpn_command(std::shared_ptr<VpnBackend> backend,
                                                commands::PageArgs args) {
    const std::string& name = args.command();
    // Only the name decides the branch; the order of these tests does not change which body runs.
    if (name == "vpn_save_config") {
        auto config_json = args.string("configJson");
        if (!config_json) {
            // The PageArgs text is already the complete rejection, so it is passed on without
            // wrapping.
            co_return fail(std::move(config_json.error()));
        }
        co_return co_await vpn_save_config(std::move(backend), std::move(*config_json));
    }
    if (name == "vpn_delete_config") {
        co_return co_await vpn_delete_config(std::move(backend));
    }
    if (name == "vpn_set_session_expiry") {
        const auto expires_at_ms = args.i64("expiresAtMs");
        if (!expires_at_ms) {
            co_return fail(expires_at_ms.error());
        }
        co_return co_await vpn_set_session_expiry(std::move(backend), *expires_at_ms);
    }
    if (name == "vpn_clear_session_expiry") {
        co_return co_await vpn_clear_session_expiry(std::move(backend));
    }
    if (name == "vpn_start") {
        co_return co_await vpn_start(std::move(backend));
    }
    if (name == "vpn_stop") {
        co_return co_await vpn_stop(std::move(backend));
    }
    if (name == "vpn_status") {
        co_return co_await vpn_status(std::move(backend));
    }
    if (name == "vpn_ping") {
        // host is read before timeoutMs, so when both are bad only the host error is reported;
        // `{}` gives "command vpn_ping missing required key host".
        auto host = args.string("host");
        if (!host) {
            co_return fail(std::move(host.error()));
        }
        const auto timeout_ms = args.u64("timeoutMs");
        if (!timeout_ms) {
            co_return fail(timeout_ms.error());
        }
        co_return co_await vpn_ping(std::move(backend), std::move(*host), *timeout_ms);
    }
    // Reached only for a name outside the eight, such as "vpn_restart", which gives "Command
    // vpn_restart not found" without touching the backend.
    co_return fail("Command {} not found", name);
}

}  // namespace zolve::vpn
