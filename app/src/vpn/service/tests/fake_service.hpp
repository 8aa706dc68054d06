#pragma once

// A scripted stand-in for the service on a real Unix socket, run as tasks on
// the test's runtime: it records every request of every connection and
// answers as the test's script says, on virtual time.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/server_message.hpp"
#include "zolve/vpn/service_connector.hpp"

namespace zolve::vpn::testing {

struct FakeAnswer {
    // Raw bytes written back in order, line feeds included.
    std::vector<std::string> lines;
    // Waited before writing.
    time::Duration delay{};
    // Closes the connection after writing.
    bool close_after = false;
};

// The request's connection (0 for the first) and the request.
using FakeScript =
    std::function<FakeAnswer(std::size_t connection, const protocol::RequestEnvelope& request)>;

// What the real service would answer: the status Disconnected and ok.
FakeAnswer answer_like_service(std::size_t connection, const protocol::RequestEnvelope& request);

std::string response_line(std::uint64_t id, protocol::Response response);
std::string event_line(protocol::Event event);

// A connector to the socket at `socket_path` that takes this process for the
// running service, as it is when a FakeService of this process serves it.
std::shared_ptr<ServiceConnector> connector_to_this_process(
    const std::filesystem::path& socket_path);

class FakeService {
  public:
    FakeService(const async::Executor& executor, const std::filesystem::path& socket_path,
                std::shared_ptr<time::TimeSource> time, FakeScript script = answer_like_service);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // On a threaded runtime, before it shuts down: ends every task of the
    // fake and closes its socket, from a thread outside the runtime.
    void stop_blocking();

    // The requests each connection has sent so far, in order.
    std::vector<std::vector<protocol::RequestEnvelope>> received() const;
    // Bytes received on all connections, parsed or not.
    std::size_t bytes_received() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace zolve::vpn::testing
