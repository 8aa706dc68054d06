#pragma once

// The service's only door: a Unix stream socket that local users may open,
// from which only the desktop program beside the service is admitted. Each
// admitted client is served by the request server in a task of its own.

#include <filesystem>
#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/result.hpp"
#include "zolve/protocol/paths.hpp"
#include "zolve/service/pipe/client_admission.hpp"
#include "zolve/service/request_server/request_server.hpp"

namespace zolve::service {

struct PipeServerOptions {
    std::filesystem::path socket_path = std::string(protocol::kServiceSocketPath);
    // The service's own folder, where the admitted program must lie.
    std::filesystem::path program_folder;
    std::string admitted_program = std::string(kAdmittedProgram);
};

// Listens until `shutdown` is cancelled (then ends with success, leaving the
// admitted clients running) or fails to make the socket at start.
async::Awaitable<Result<void>> run_pipe_server(PipeServerOptions options,
                                               std::shared_ptr<Server> server, EventSender events,
                                               async::CancellationToken shutdown);

}  // namespace zolve::service
