#pragma once

// The service's only door: a Unix stream socket in a folder that only the
// service may write, from which only admitted users running the desktop
// program beside the service are served. Each admitted client is served by
// the request server in a task of its own.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/paths.hpp"
#include "zolve/service/pipe/client_admission.hpp"
#include "zolve/service/request_server/request_server.hpp"

namespace zolve::service {

// Clients served at once; a connection beyond them is closed unserved.
inline constexpr std::size_t kMaxClients = 255;
// A client whose socket takes no byte for this long has stopped reading: it
// is closed, so its waiting answers free their memory.
inline constexpr auto kWriteStallLimit = std::chrono::seconds(30);
// Refused connections logged per minute; the rest are counted.
inline constexpr std::size_t kRefusalLinesPerMinute = 20;

struct PipeServerOptions {
    std::filesystem::path socket_path = std::string(protocol::kServiceSocketPath);
    // The service's own folder, where the admitted program must lie.
    std::filesystem::path program_folder;
    std::string admitted_program = std::string(kAdmittedProgram);
    // Who may connect at all; the machine's login manager and group `zolve`
    // unless a test gives its own.
    UserRule users{system_login_sessions(), find_users_group()};
    std::size_t max_clients = kMaxClients;
    time::Duration write_stall_limit = kWriteStallLimit;
    time::Duration unfinished_line_limit = kUnfinishedLineLimit;
    std::shared_ptr<time::TimeSource> time = time::real_time();
    // Called once the socket accepts connections (the pid file goes up then).
    std::function<void()> on_listening{};
};

// Listens until `shutdown` is cancelled (then ends with success, leaving the
// admitted clients running) or fails to make the socket at start.
async::Awaitable<Result<void>> run_pipe_server(PipeServerOptions options,
                                               std::shared_ptr<Server> server, EventSender events,
                                               async::CancellationToken shutdown);

}  // namespace zolve::service
