#pragma once

// The service's side of the conversation with the desktop program: per client
// a reader, a worker for start and stop, and a writer; beside them one task
// that turns the controller's events into broadcast Events.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/broadcast.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/event.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/request_server/client_stream.hpp"

namespace zolve::service {

// Events kept for a client that falls behind; older ones are lost to it.
inline constexpr std::size_t kEventBroadcastCapacity = 64;
// A ping never waits longer than this, whatever the client asks.
inline constexpr std::uint64_t kMaxPingTimeoutMs = 5000;

// What every client task shares: the controller that performs the requests.
struct Server {
    std::shared_ptr<controller::Controller> controller;
};

using EventSender = async::BroadcastSender<protocol::Event>;
using EventSubscription = async::BroadcastReceiver<protocol::Event>;
using AnswerSender = async::QueueSender<protocol::ResponseEnvelope>;

// Serves one admitted client until its writer ends: the request side has ended
// and every answer is written, or a write failed.
async::Awaitable<void> serve_client(std::shared_ptr<Server> server,
                                    std::shared_ptr<ClientStream> stream, EventSubscription events);

// The session's event task: logs and broadcasts each status change, error and
// request for a fresh configuration; ends (closing the broadcast) once all
// three sources have closed.
async::Awaitable<void> forward_events(controller::ControllerEvents sources, EventSender events);

// One ping request, answered on `answers` when the echo has ended.
async::Awaitable<void> run_ping(std::shared_ptr<controller::Controller> controller,
                                AnswerSender answers, std::uint64_t id, std::string host,
                                std::uint64_t timeout_ms);

}  // namespace zolve::service
