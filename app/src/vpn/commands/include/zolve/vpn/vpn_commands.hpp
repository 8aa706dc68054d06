#pragma once

// The eight VPN commands of the page, each a thin body over one VpnBackend
// operation. A body answers with the JSON value the page's call resolves
// with, or with the text it is rejected with (the dispatcher sends that text
// as a JSON string):
//   the six setting and start/stop commands: null, or the backend's text
//   verbatim; vpn_status: the status name; vpn_ping: the latency as a number
//   when it is finite, otherwise null.
// Bodies log nothing. Each call may run as its own task, overlapping others.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"
#include "zolve/commands/page_args.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::vpn {

// The JSON value to resolve with, or the text to reject with.
using CommandResult = Result<json::Value>;

async::Awaitable<CommandResult> vpn_save_config(std::shared_ptr<VpnBackend> backend,
                                                std::string config_json);
async::Awaitable<CommandResult> vpn_delete_config(std::shared_ptr<VpnBackend> backend);
async::Awaitable<CommandResult> vpn_set_session_expiry(std::shared_ptr<VpnBackend> backend,
                                                       std::int64_t expires_at_ms);
async::Awaitable<CommandResult> vpn_clear_session_expiry(std::shared_ptr<VpnBackend> backend);
async::Awaitable<CommandResult> vpn_start(std::shared_ptr<VpnBackend> backend);
async::Awaitable<CommandResult> vpn_stop(std::shared_ptr<VpnBackend> backend);
async::Awaitable<CommandResult> vpn_status(std::shared_ptr<VpnBackend> backend);
async::Awaitable<CommandResult> vpn_ping(std::shared_ptr<VpnBackend> backend, std::string host,
                                         std::uint64_t timeout_ms);

inline constexpr std::array<std::string_view, 8> kVpnCommandNames{
    "vpn_save_config",
    "vpn_delete_config",
    "vpn_set_session_expiry",
    "vpn_clear_session_expiry",
    "vpn_start",
    "vpn_stop",
    "vpn_status",
    "vpn_ping",
};

// Whether `name` is one of the eight (compared exactly).
bool is_vpn_command(std::string_view name);

// Reads the page arguments of the VPN command `args.command()` in the order of
// its table (configJson; expiresAtMs; host, then timeoutMs) and runs its body.
// The first argument that cannot be read rejects the call with the reader's
// text, and the backend is not called. Only for names is_vpn_command accepts.
async::Awaitable<CommandResult> run_vpn_command(std::shared_ptr<VpnBackend> backend,
                                                commands::PageArgs args);

}  // namespace zolve::vpn
