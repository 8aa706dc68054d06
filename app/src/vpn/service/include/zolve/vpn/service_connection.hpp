#pragma once

// One live connection with the service: requests numbered from 1, their lines
// put on the stream by a writer task, answers matched to them by a reader
// task that also turns the service's events into the event sinks. When either
// task stops the connection is dead for good: waiting requests fail with
// Closed and the status turns Disconnected.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/request.hpp"
#include "zolve/vpn/service_connector.hpp"
#include "zolve/vpn/service_error.hpp"
#include "zolve/vpn/vpn_event_sinks.hpp"

namespace zolve::vpn {

class PendingTable;

class ServiceConnection {
  public:
    // Starts the reader, then the writer, on `executor`.
    static std::shared_ptr<ServiceConnection> start(const async::Executor& executor,
                                                    std::unique_ptr<ServiceStream> stream,
                                                    std::shared_ptr<VpnEventSinks> sinks,
                                                    std::shared_ptr<time::TimeSource> time);

    // Stops both tasks; the stream closes when both have let go of it.
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    // Until a task has stopped.
    bool is_alive() const;

    // Sends the request with the next id and waits up to `limit` (counted
    // from the queueing) for its answer: the Response, Closed or TimedOut.
    async::Awaitable<ServiceReply> queue_request(protocol::Request request, time::Duration limit);

  private:
    ServiceConnection(std::shared_ptr<PendingTable> pending, async::QueueSender<std::string> lines,
                      std::shared_ptr<time::TimeSource> time);

    std::shared_ptr<PendingTable> pending_;
    async::QueueSender<std::string> lines_;
    std::shared_ptr<time::TimeSource> time_;
    std::atomic<std::uint64_t> next_id_{1};
    async::TaskHandle<void> reader_;
    async::TaskHandle<void> writer_;
};

}  // namespace zolve::vpn
