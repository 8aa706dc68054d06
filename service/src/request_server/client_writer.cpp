/*
 * Writes one client's outgoing lines from two sources: the answer queue and the event broadcast.
 * Each pass first polls for a ready answer, and only then for a ready event. When neither is ready
 * it waits on both, with answers given priority, or on answers alone once the broadcast has
 * closed. The loop ends when the answer queue is closed and drained, or when a write fails.
 */
#include "zolve/service/request_server/client_writer.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zolve/base/async/select.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::service {

namespace {

using protocol::Event;
using protocol::ResponseEnvelope;

// The line for one broadcast item; nothing when the broadcast has closed.
std::optional<std::string> event_line(const async::BroadcastResult<Event>& item,
                                      const std::function<protocol::VpnStatus()>& current_status) {
    if (item) {
        return protocol::write_event_line(*item);
    }
    // Lagged means this receiver fell more events behind than the broadcast keeps.
    if (item.error().is_lagged()) {
        log::log_fmt("client missed {} events", item.error().missed);
        // The lost events are not resent; the current phase puts the client's
        // view of the status right again.
        return protocol::write_event_line(protocol::event::Status{current_status()});
    }
    // Any other error is the closed broadcast; the caller then stops watching events.
    return std::nullopt;
}

}  // namespace

async::Awaitable<void> write_client_lines(ClientStream& stream,
                                          async::QueueReceiver<ResponseEnvelope> answers,
                                          async::BroadcastReceiver<Event> events,
                                          std::function<protocol::VpnStatus()> current_status) {
    bool events_open = true;
    for (;;) {
        std::optional<std::string> line;
        std::optional<async::BroadcastResult<Event>> event;
        // Polling answers before events means a ready answer goes first even when an event became
        // ready earlier.
        if (auto answer = answers.try_recv()) {
            line = protocol::write_response_line(*answer);
        } else if (events_open) {
            event = events.try_recv();
        }
        if (!line && !event) {
            if (events_open) {
                // The race is biased, so if both are ready the answer wins. A closed answer queue
                // ends the writer even while events are still flowing.
                auto next = co_await async::first_of_biased(answers.recv(), events.recv());
                if (next.index() == 0) {
                    auto& answer = std::get<0>(next);
                    if (!answer) {
                        co_return;
                    }
                    line = protocol::write_response_line(*answer);
                } else {
                    event = std::move(std::get<1>(next));
                }
            } else {
                auto answer = co_await answers.recv();
                if (!answer) {
                    co_return;
                }
                line = protocol::write_response_line(*answer);
            }
        }
        if (event) {
            line = event_line(*event, current_status);
            if (!line) {
                // The loop goes round without writing, and from then on waits only on answers.
                events_open = false;
                continue;
            }
        }
        const bool written = co_await stream.write_all(std::move(*line));
        // A failed write ends the writer, and with it the client's whole serve_client race.
        if (!written) {
            co_return;
        }
    }
}

}  // namespace zolve::service
