#pragma once

// The service's side of the conversation with the desktop program: per client
// a reader, a worker for start and stop, and a writer; beside them one task
// that turns the controller's events into broadcast Events.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/broadcast.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/event.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/log/rate_limited_log.hpp"
#include "zolve/service/request_server/client_stream.hpp"
#include "zolve/service/request_server/line_budget.hpp"
#include "zolve/service/request_server/ping_slots.hpp"

namespace zolve::service {

// Events kept for a client that falls behind; older ones are lost to it.
inline constexpr std::size_t kEventBroadcastCapacity = 64;
// The answer to a stop whose teardown was abandoned before it finished.
inline constexpr std::string_view kStopAbandonedMessage =
    "the connection could not be taken down: the service is stopping";
// A ping never waits longer than this, whatever the client asks.
inline constexpr std::uint64_t kMaxPingTimeoutMs = 5000;
// What one client may have waiting, so that a client which sends without
// reading holds a bounded amount of the service's memory: answers not yet
// written, starts and stops not yet carried out, and pings running. When one
// is full the client's reader waits, and the client's own writes block.
inline constexpr std::size_t kAnswerCapacity = 64;
inline constexpr std::size_t kCommandCapacity = 16;
inline constexpr std::size_t kPingsInFlightPerClient = 32;
// Pings running over all clients: each holds a socket, and one user may
// connect many clients.
inline constexpr std::size_t kPingsInFlight = 64;
// A request line begun must end within this, or its client is closed.
inline constexpr auto kUnfinishedLineLimit = std::chrono::seconds(30);
// Bytes of unfinished request lines held over all clients: sixteen whole
// lines at once. The client whose line would take the total past it is
// answered kUnfinishedLinesRefusal and closed.
inline constexpr std::size_t kUnfinishedLineBytes = std::size_t{16} << 20;
inline constexpr std::string_view kUnfinishedLinesRefusal =
    "request refused: the service holds too many unfinished requests";
// Unreadable request lines logged per minute, over all clients.
inline constexpr std::size_t kInvalidRequestLinesPerMinute = 20;
// Clients closed for what they sent, logged per minute.
inline constexpr std::size_t kClosedClientLinesPerMinute = 20;

// What every client task shares: the controller that performs the requests,
// the pings running over all clients, and the bytes of their unfinished lines.
struct Server {
    std::shared_ptr<controller::Controller> controller;
    std::shared_ptr<PingSlots> pings = std::make_shared<PingSlots>(kPingsInFlight);
    std::shared_ptr<LineBudget> unfinished_lines =
        std::make_shared<LineBudget>(kUnfinishedLineBytes);
};

// The clock of a client's reading and how long it may leave a line unfinished.
struct ClientLimits {
    std::shared_ptr<time::TimeSource> time = time::real_time();
    time::Duration unfinished_line_limit = kUnfinishedLineLimit;
};

using EventSender = async::BroadcastSender<protocol::Event>;
using EventSubscription = async::BroadcastReceiver<protocol::Event>;
using AnswerSender = async::QueueSender<protocol::ResponseEnvelope>;

// Serves one admitted client until its writer ends: the request side has ended
// and every answer is written, or a write failed.
async::Awaitable<void> serve_client(std::shared_ptr<Server> server,
                                    std::shared_ptr<ClientStream> stream, EventSubscription events,
                                    ClientLimits limits = {});

// The session's event task: logs and broadcasts each status change, error and
// request for a fresh configuration; ends (closing the broadcast) once all
// three sources have closed.
async::Awaitable<void> forward_events(controller::ControllerEvents sources, EventSender events);

// The shared log of unreadable request lines, limited in rate so that a
// client sending garbage cannot push older lines out of the log.
log::RateLimitedLog& invalid_request_log();

// The shared log of clients closed for what they sent (an over-long line, a
// line left unfinished, a client that stopped reading), limited the same way.
log::RateLimitedLog& closed_client_log();

// One ping request, answered on `answers` when the echo has ended.
async::Awaitable<void> run_ping(std::shared_ptr<controller::Controller> controller,
                                AnswerSender answers, std::uint64_t id, std::string host,
                                std::uint64_t timeout_ms);

}  // namespace zolve::service
