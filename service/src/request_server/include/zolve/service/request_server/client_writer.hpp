#pragma once

// The writing half of a client: one line per answer and per event, a waiting
// answer always before a waiting event.

#include <functional>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/broadcast.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/event.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/service/request_server/client_stream.hpp"

namespace zolve::service {

// Writes until a write fails or no answer can arrive any more (every sender of
// `answers` is gone and the queue is drained). After the broadcast has closed
// only answers are written. A client that fell behind gets one status event
// with `current_status()` in place of the events it lost.
async::Awaitable<void> write_client_lines(ClientStream& stream,
                                          async::QueueReceiver<protocol::ResponseEnvelope> answers,
                                          async::BroadcastReceiver<protocol::Event> events,
                                          std::function<protocol::VpnStatus()> current_status);

}  // namespace zolve::service
