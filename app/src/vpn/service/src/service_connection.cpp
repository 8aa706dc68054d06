/*
 * Builds and runs one connection. start creates a PendingTable, shared by the connection and both
 * tasks, that holds one one-shot slot per request id. queue_request registers a slot and pushes
 * the encoded line onto an unbounded queue; the writer task drains that queue onto the stream. The
 * reader task splits incoming bytes into lines, then completes slots by id or forwards events to
 * the sinks. Whichever task stops first calls end_connection, which takes the map away; from then
 * on is_alive is false and every insert fails.
 */
#include "zolve/vpn/service_connection.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/text.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/protocol/line_parser.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/vpn/server_line_reader.hpp"

namespace zolve::vpn {

using protocol::Response;

// The requests in flight on one connection. The map is present exactly as
// long as the connection is alive; whichever task stops first takes it away.
class PendingTable {
  public:
    explicit PendingTable(std::shared_ptr<VpnEventSinks> sinks_in) : sinks(std::move(sinks_in)) {}

    // False when the connection has ended.
    bool insert(std::uint64_t id, async::OneShotSender<Response> slot) {
        std::lock_guard lock(mutex_);
        if (!map_) {
            return false;
        }
        map_->insert_or_assign(id, std::move(slot));
        return true;
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (map_) {
            map_->erase(id);
        }
    }

    // Puts the answer into its waiter's slot; dropped when nobody waits.
    void complete(std::uint64_t id, Response response) {
        // The sender is taken out under the lock and used after the lock is released. An answer
        // whose id was never registered, or was removed after a time-out, is dropped silently.
        std::optional<async::OneShotSender<Response>> slot;
        {
            std::lock_guard lock(mutex_);
            if (!map_) {
                return;
            }
            auto entry = map_->find(id);
            if (entry == map_->end()) {
                return;
            }
            slot.emplace(std::move(entry->second));
            map_->erase(entry);
        }
        slot->send(std::move(response));
    }

    bool is_alive() const {
        std::lock_guard lock(mutex_);
        return map_.has_value();
    }

    // The common end of a connection: every waiter gets Closed and the status
    // turns Disconnected, once.
    void end_connection() {
        // Swapping the map out with an empty optional means only the first caller finds a map, so
        // the second task to stop does nothing and Disconnected is published once.
        std::optional<Map> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(map_);
        }
        if (taken) {
            // Destroying the map drops every waiter's sender, so each waiting queue_request gets
            // an empty answer and returns Closed; this happens before Disconnected is published.
            taken.reset();
            sinks->status.send(protocol::VpnStatus::Disconnected);
        }
    }

    const std::shared_ptr<VpnEventSinks> sinks;

  private:
    using Map = std::unordered_map<std::uint64_t, async::OneShotSender<Response>>;
    mutable std::mutex mutex_;
    // Starts engaged, so a table is alive from construction until end_connection.
    std::optional<Map> map_{std::in_place};
};

namespace {

void log_line(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
}

void handle_message(PendingTable& pending, protocol::ServerMessage message) {
    if (auto* answer = std::get_if<protocol::ResponseEnvelope>(&message)) {
        // A Status answer also updates the status watch before its request is completed, so
        // handshake replies keep the status current.
        if (const auto* status = std::get_if<protocol::response::Status>(&answer->body)) {
            pending.sinks->status.send(status->status);
        }
        pending.complete(answer->id, std::move(answer->body));
        return;
    }
    auto& event = std::get<protocol::Event>(message);
    if (const auto* status = std::get_if<protocol::event::Status>(&event)) {
        pending.sinks->status.send(status->status);
    } else if (auto* error = std::get_if<protocol::VpnError>(&event)) {
        pending.sinks->errors.send(std::move(*error));
    } else {
        pending.sinks->fresh_config.send(FreshConfigNeeded{});
    }
}

// Whether reading goes on after this line.
bool handle_line(PendingTable& pending, const std::string& line) {
    // Bytes that change under lossy UTF-8 decoding are not valid UTF-8 and end the connection,
    // unlike a line that fails to parse, which is only logged and skipped.
    if (text::decode_utf8_lossy(line) != line) {
        return false;
    }
    // Blank lines, including those of Unicode whitespace only, are skipped without a log line.
    if (text::trim_unicode(line).empty()) {
        return true;
    }
    auto message = protocol::parse_server_message(line);
    if (!message) {
        log_line(fmt::format("vpn service: ignoring an invalid message: {}", message.error()));
        return true;
    }
    handle_message(pending, std::move(*message));
    return true;
}

async::Awaitable<void> pipe_reader_task(std::shared_ptr<ServiceStream> stream,
                                        std::shared_ptr<PendingTable> pending) {
    ServerLineReader lines;
    bool reading = true;
    while (reading) {
        const std::optional<std::string> bytes = co_await stream->read_some();
        // An empty chunk is handled like the end of the stream, so a read that returns nothing
        // cannot spin this loop.
        if (!bytes || bytes->empty()) {
            break;
        }
        lines.feed(*bytes);
        for (;;) {
            auto outcome = lines.next();
            if (!outcome) {
                break;
            }
            const auto* line = std::get_if<ServerLine>(&*outcome);
            if (line == nullptr) {
                log_line("vpn service: closing the connection: a message is too long");
                // Clearing the flag and breaking leaves both loops; bytes still buffered after the
                // long line are never parsed.
                reading = false;
                break;
            }
            if (!handle_line(*pending, line->text)) {
                reading = false;
                break;
            }
        }
    }
    // The service may not have closed its end: close ours, so it sees the end.
    stream->shutdown();
    // Runs after the stream is shut down, so by the time waiters see Closed the service has
    // already been sent the end.
    pending->end_connection();
}

async::Awaitable<void> pipe_writer_task(std::shared_ptr<ServiceStream> stream,
                                        async::QueueReceiver<std::string> lines,
                                        std::shared_ptr<PendingTable> pending) {
    // Ends when recv yields nothing or a write fails; lines still queued after that are never
    // written, and their waiters get Closed from end_connection.
    for (;;) {
        std::optional<std::string> line = co_await lines.recv();
        if (!line) {
            break;
        }
        const bool written = co_await stream->write_all(std::move(*line));
        if (!written) {
            break;
        }
    }
    pending->end_connection();
}

}  // namespace

ServiceConnection::ServiceConnection(std::shared_ptr<PendingTable> pending,
                                     async::QueueSender<std::string> lines,
                                     std::shared_ptr<time::TimeSource> time)
    : pending_(std::move(pending)), lines_(std::move(lines)), time_(std::move(time)) {}

ServiceConnection::~ServiceConnection() {
    reader_.abort();
    writer_.abort();
}

std::shared_ptr<ServiceConnection> ServiceConnection::start(
    const async::Executor& executor, std::unique_ptr<ServiceStream> stream,
    std::shared_ptr<VpnEventSinks> sinks, std::shared_ptr<time::TimeSource> time) {
    // The table is shared by the connection and both tasks, while the stream is held only by the
    // two tasks.
    auto pending = std::make_shared<PendingTable>(std::move(sinks));
    auto [sender, receiver] = async::unbounded_queue<std::string>();
    std::shared_ptr<ServiceStream> shared_stream(std::move(stream));
    // Built with new because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<ServiceConnection> connection(
        new ServiceConnection(pending, std::move(sender), std::move(time)));
    connection->reader_ = async::spawn(executor, pipe_reader_task(shared_stream, pending));
    connection->writer_ =
        async::spawn(executor, pipe_writer_task(shared_stream, std::move(receiver), pending));
    return connection;
}

bool ServiceConnection::is_alive() const {
    return pending_->is_alive();
}

async::Awaitable<ServiceReply> ServiceConnection::queue_request(protocol::Request request,
                                                                time::Duration limit) {
    // fetch_add gives concurrent callers distinct ids; the first request on a connection, the
    // handshake, gets id 1.
    const std::uint64_t id = next_id_.fetch_add(1);
    auto channel = async::oneshot<Response>();
    async::OneShotReceiver<Response> answer = std::move(channel.second);
    // The slot is registered before the line is queued, so an answer cannot arrive before its
    // waiter exists; on a dead connection nothing is sent.
    if (!pending_->insert(id, std::move(channel.first))) {
        co_return std::unexpected(ServiceError::Closed);
    }
    const protocol::RequestEnvelope envelope{id, std::move(request)};
    // A failed send means the queue's receiving end has gone with the writer; the slot is removed
    // so it does not linger.
    if (!lines_.send(protocol::write_request_line(envelope))) {
        pending_->remove(id);
        co_return std::unexpected(ServiceError::Closed);
    }
    auto wait = answer.receive();
    // An empty outer optional means the limit passed; an empty inner one means the slot's sender
    // was dropped, which is how end_connection reports a dead connection.
    const std::optional<std::optional<Response>> outcome =
        co_await time::timeout(*time_, limit, std::move(wait));
    if (!outcome) {
        // Removing the id makes a late answer get dropped in complete. The line may already have
        // been written, and a time-out leaves the connection alive.
        pending_->remove(id);
        co_return std::unexpected(ServiceError::TimedOut);
    }
    if (!*outcome) {
        co_return std::unexpected(ServiceError::Closed);
    }
    co_return std::move(**outcome);
}

}  // namespace zolve::vpn
