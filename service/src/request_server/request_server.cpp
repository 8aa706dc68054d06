/*
 * Serves each client through cooperating tasks. A reader parses request lines and hands each to
 * RequestDispatch. RequestDispatch answers simple requests at once, queues starts and stops for a
 * detached worker, or spawns detached ping tasks. The writer sends answers and broadcast events.
 * They share one bounded answer queue, so a full queue makes the reader wait. Shared Server state
 * bounds running pings and unfinished-line bytes across all clients. forward_events separately
 * turns the controller's status changes, errors and fresh-config requests into broadcast events.
 */
#include "zolve/service/request_server/request_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/protocol/request_line_reader.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/request_server/client_writer.hpp"
#include "zolve/service/request_server/ping_slots.hpp"

namespace zolve::service {

namespace {

namespace request = protocol::request;
namespace response = protocol::response;
using controller::Controller;
using protocol::ResponseEnvelope;

// Start and stop run one at a time on the client's worker, in the order asked.
struct ControlCommand {
    enum class Kind { Start, Stop };
    Kind kind = Kind::Start;
    std::uint64_t id = 0;
};

// Completes only by cancellation: the side of a race that must never win.
template <typename T>
async::Awaitable<T> never() {
    // Nothing here ever cancels this token, so the wait ends only when the awaiting coroutine
    // itself is cancelled.
    const async::CancellationToken token;
    co_await token.cancelled();
    co_return T{};
}

// Runs `work` to its end and then never completes, so in a race the other side is the only one
// that can finish.
async::Awaitable<void> then_idle(async::Awaitable<void> work) {
    co_await std::move(work);
    co_await never<async::Unit>();
}

// Runs one ping in the slots its reader took: its client's and one of all.
async::Awaitable<void> run_ping_in_slot(std::shared_ptr<PingSlots> client_slots,
                                        std::shared_ptr<PingSlots> shared_slots,
                                        std::shared_ptr<Controller> controller,
                                        AnswerSender answers, std::uint64_t id, std::string host,
                                        std::uint64_t timeout_ms) {
    // Both slots are given back in the destructor. This happens whether the ping answered or its
    // coroutine frame was destroyed early.
    struct Release {
        std::shared_ptr<PingSlots> client;
        std::shared_ptr<PingSlots> shared;
        ~Release() {
            shared->release();
            client->release();
        }
    } release{std::move(client_slots), std::move(shared_slots)};
    co_await run_ping(std::move(controller), std::move(answers), id, std::move(host), timeout_ms);
}

// Performs one parsed request: at once, on the worker, or on a ping task.
// Each waits while the client's answers (or commands) are full, so a client
// that does not read stops being read.
class RequestDispatch {
  public:
    RequestDispatch(async::Executor executor, const Server& server, AnswerSender answers,
                    async::QueueSender<ControlCommand> commands)
        : executor_(std::move(executor)),
          controller_(server.controller),
          answers_(std::move(answers)),
          commands_(std::move(commands)),
          ping_slots_(std::make_shared<PingSlots>(kPingsInFlightPerClient)),
          shared_ping_slots_(server.pings) {}

    async::Awaitable<void> perform(protocol::IncomingRequest incoming) {
        // Stored for handle() and ok(), which build their envelopes from it; each perform
        // overwrites it.
        id_ = incoming.id;
        std::optional<ResponseEnvelope> immediate;
        std::optional<ControlCommand> command;
        std::optional<request::Ping> ping;
        // Exactly one of immediate, command or ping is set. Every other body type must have a
        // handle overload, or this does not compile.
        std::visit(
            [&](auto& body) {
                using Body = std::decay_t<decltype(body)>;
                if constexpr (std::is_same_v<Body, request::Start>) {
                    command = ControlCommand{ControlCommand::Kind::Start, id_};
                } else if constexpr (std::is_same_v<Body, request::Stop>) {
                    command = ControlCommand{ControlCommand::Kind::Stop, id_};
                } else if constexpr (std::is_same_v<Body, request::Ping>) {
                    ping = std::move(body);
                } else {
                    immediate = handle(body);
                }
            },
            incoming.request);
        if (immediate) {
            co_await answers_.send_when_room(std::move(*immediate));
        } else if (command) {
            co_await commands_.send_when_room(*command);
        } else if (ping) {
            // The client's own slot is taken first, so a client already at its per-client limit
            // waits without holding one of the shared slots. If cancellation comes while waiting
            // for the shared slot, Held gives the client slot back.
            co_await ping_slots_->acquire();
            struct Held {
                std::shared_ptr<PingSlots> slots;
                ~Held() {
                    if (slots) {
                        slots->release();
                    }
                }
            } client_slot{ping_slots_};
            co_await shared_ping_slots_->acquire();
            // Once reset, Held releases nothing, and Release in run_ping_in_slot owns both slots.
            client_slot.slots.reset();  // run_ping_in_slot gives both back
            // Detached, so reading goes on while the echo runs. The copied answers_ sender keeps
            // the answer queue open for the writer until this ping has answered.
            async::spawn(executor_,
                         run_ping_in_slot(ping_slots_, shared_ping_slots_, controller_, answers_,
                                          id_, std::move(ping->host), ping->timeout_ms))
                .detach();
        }
    }

    async::Awaitable<void> answer(ResponseEnvelope envelope) {
        co_await answers_.send_when_room(std::move(envelope));
    }

  private:
    // Each handler acts on the controller at once and returns its answer; none of them waits.
    ResponseEnvelope handle(request::SaveConfig& body) {
        controller_->save_config(std::move(body.config_json));
        return ok();
    }
    ResponseEnvelope handle(request::DeleteConfig&) {
        controller_->clear_config();
        return ok();
    }
    ResponseEnvelope handle(request::SetSessionExpiry& body) {
        controller_->set_session_expiry(body.expires_at_ms);
        return ok();
    }
    ResponseEnvelope handle(request::ClearSessionExpiry&) {
        controller_->clear_session_expiry();
        return ok();
    }
    ResponseEnvelope handle(request::Status&) {
        return {id_, response::Status{controller_->status()}};
    }
    ResponseEnvelope handle(request::PhysicalAddress&) {
        return {id_, response::PhysicalAddress{controller_->physical_address()}};
    }
    ResponseEnvelope ok() const { return {id_, response::Ok{}}; }

    async::Executor executor_;
    std::shared_ptr<Controller> controller_;
    AnswerSender answers_;
    async::QueueSender<ControlCommand> commands_;
    std::shared_ptr<PingSlots> ping_slots_;
    std::shared_ptr<PingSlots> shared_ping_slots_;
    std::uint64_t id_ = 0;
};

// Acts on one outcome of the line reader; false when reading must stop.
async::Awaitable<bool> handle_line(RequestDispatch& dispatch,
                                   protocol::RequestLineOutcome outcome) {
    if (auto* incoming = std::get_if<protocol::IncomingRequest>(&outcome)) {
        // perform may wait for room in the answers, the commands or the ping slots, which pauses
        // reading this client.
        co_await dispatch.perform(std::move(*incoming));
        co_return true;
    }
    if (const auto* invalid = std::get_if<protocol::InvalidRequestLine>(&outcome)) {
        invalid_request_log().write(invalid->message);
        co_await dispatch.answer(invalid->answer());
        co_return true;
    }
    if (const auto* too_long = std::get_if<protocol::RequestLineTooLong>(&outcome)) {
        closed_client_log().write(protocol::kRequestTooLongLog);
        co_await dispatch.answer(too_long->answer());
        // The too-long answer is queued, and reading stops. The writer still sends the answer
        // before the client ends.
        co_return false;
    }
    // A blank line keeps reading; any other outcome stops it.
    co_return std::holds_alternative<protocol::BlankLine>(outcome);
}

async::Awaitable<void> read_requests(ClientStream& stream, RequestDispatch& dispatch,
                                     std::shared_ptr<LineBudget> budget,
                                     const ClientLimits& limits) {
    // Made before the reader, so that it is given back after the reader's
    // buffer is freed.
    LineBudget::Hold held(std::move(budget));
    protocol::RequestLineReader reader;
    // When the unfinished line's first bytes came: a line is finished within
    // the limit or the client goes, so that no client keeps up to a megabyte
    // of the service's memory for as long as it likes.
    std::optional<time::Instant> line_began;
    for (;;) {
        bool handed_out = false;
        // Every complete line already buffered is handled before the stream is read again.
        while (auto outcome = reader.next()) {
            handed_out = true;
            const bool go_on = co_await handle_line(dispatch, std::move(*outcome));
            if (!go_on) {
                co_return;
            }
        }
        // The share tracks the reader's buffered partial line. For example, with a 16 MiB limit,
        // other clients holding 15.5 MiB, and this client needing 1 MiB, set fails and the client
        // gets an id-0 error and is closed.
        if (!held.set(reader.unfinished_bytes())) {
            closed_client_log().write(
                fmt::format("closing a client: unfinished request lines over all clients "
                            "would pass {} bytes",
                            held.limit()));
            // Named: GCC 12 destroys temporaries of a co_await's operand twice.
            ResponseEnvelope refusal{0, response::Error{std::string(kUnfinishedLinesRefusal)}};
            co_await dispatch.answer(std::move(refusal));
            co_return;
        }
        // The deadline restarts only when no line was pending or a complete line was just handed
        // out. A line trickled in slowly keeps its first deadline: begun at 0 s with a 30 s limit,
        // bytes at 10 s and 20 s do not move it, and at 30 s the client is closed.
        if (!reader.holds_unfinished_line()) {
            line_began.reset();
        } else if (!line_began || handed_out) {
            line_began = limits.time->now();
        }
        std::optional<std::string> bytes;
        if (line_began) {
            // Biased toward the read, so bytes that arrive along with the deadline are still
            // taken.
            auto read = co_await async::first_of_biased(
                stream.read_some(),
                limits.time->sleep_until(*line_began + limits.unfinished_line_limit));
            if (read.index() == 1) {
                closed_client_log().write(fmt::format(
                    "closing a client: its request line did not end within {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(limits.unfinished_line_limit)
                        .count()));
                co_return;
            }
            bytes = std::move(std::get<0>(read));
        } else {
            bytes = co_await stream.read_some();
        }
        if (bytes) {
            reader.feed(*bytes);
        } else {
            // No bytes means end of stream or a read error. The reader is told nothing more will
            // come, and the next pass acts on what it then hands out.
            reader.finish();
        }
    }
}

// Carries out the client's starts and stops in order. It runs as a task of
// its own, so a start or stop that was asked for goes on when the client
// leaves; only the answer is then lost.
async::Awaitable<void> run_worker(std::shared_ptr<Controller> controller,
                                  async::QueueReceiver<ControlCommand> commands,
                                  AnswerSender answers) {
    for (;;) {
        auto command = co_await commands.recv();
        // The queue is closed once RequestDispatch's sender is gone and every queued command has
        // run. The worker's answer sender is then dropped too.
        if (!command) {
            co_return;
        }
        // A start is always answered Ok here; only a stop that reports it did not finish is
        // answered with an error.
        ResponseEnvelope done{command->id, response::Ok{}};
        if (command->kind == ControlCommand::Kind::Start) {
            co_await controller->start();
        } else {
            const bool finished = co_await controller->stop();
            if (!finished) {
                done.body = response::Error{std::string(kStopAbandonedMessage)};
            }
        }
        co_await answers.send_when_room(std::move(done));
    }
}

// The reader, with the worker started beside it; ends when the reader has
// stopped. The writer waits on for the worker's answers.
async::Awaitable<void> run_request_side(std::shared_ptr<Server> server, ClientStream& stream,
                                        AnswerSender answers, ClientLimits limits) {
    // The pair's first member is the sending half and its second the receiving half, as used
    // below.
    auto commands = async::bounded_queue<ControlCommand>(kCommandCapacity);
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    // The worker holds its own copy of the answer sender, so the writer keeps waiting until the
    // worker's answers are written.
    async::spawn(executor, run_worker(server->controller, std::move(commands.second), answers))
        .detach();
    RequestDispatch dispatch(executor, *server, std::move(answers), std::move(commands.first));
    co_await read_requests(stream, dispatch, server->unfinished_lines, limits);
}

// Turns each CR, LF or CRLF into " | " so that a message logs as one line. For example,
// "a\r\nb\nc" becomes "a | b | c".
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += " | ";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

log::RateLimitedLog& invalid_request_log() {
    // A function-local static, so every client writes to one log and its rate limit counts them
    // all.
    static log::RateLimitedLog shared("invalid requests", kInvalidRequestLinesPerMinute);
    return shared;
}

log::RateLimitedLog& closed_client_log() {
    static log::RateLimitedLog shared("closed clients", kClosedClientLinesPerMinute);
    return shared;
}

async::Awaitable<void> serve_client(std::shared_ptr<Server> server,
                                    std::shared_ptr<ClientStream> stream, EventSubscription events,
                                    ClientLimits limits) {
    auto answers = async::bounded_queue<ResponseEnvelope>(kAnswerCapacity);
    auto controller = server->controller;
    // Captures the controller pointer by copy, so the status stays readable for as long as the
    // writer lives.
    std::function<protocol::VpnStatus()> current_status = [controller] {
        return controller->status();
    };
    auto writer = write_client_lines(*stream, std::move(answers.second), std::move(events),
                                     std::move(current_status));
    // The request side stays in the race after it ends, so that the writer
    // alone decides when the client is over.
    auto requests =
        then_idle(run_request_side(server, *stream, std::move(answers.first), std::move(limits)));
    // Because then_idle never lets the request side complete, the race finishes exactly when the
    // writer ends.
    auto ended = co_await async::first_of_biased(std::move(writer), std::move(requests));
    (void)ended;
}

async::Awaitable<void> run_ping(std::shared_ptr<Controller> controller, AnswerSender answers,
                                std::uint64_t id, std::string host, std::uint64_t timeout_ms) {
    // Clamped before the cast, so it cannot overflow. For example, a requested 12000 ms becomes
    // 5000 ms, while 200 ms stays 200 ms.
    const auto limited = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(timeout_ms, kMaxPingTimeoutMs)));
    const time::Duration timeout = limited;
    auto latency = co_await controller->ping(std::move(host), timeout);
    // A missing latency is sent as is, meaning the ping failed.
    ResponseEnvelope answer{id, response::Ping{latency}};
    co_await answers.send_when_room(std::move(answer));
}

async::Awaitable<void> forward_events(controller::ControllerEvents sources, EventSender events) {
    bool status_open = true;
    bool errors_open = true;
    bool fresh_open = true;
    // A closed source is replaced by a wait that never ends, so first_of can only finish on the
    // sources still open. The loop ends after all three have closed.
    while (status_open || errors_open || fresh_open) {
        auto status_wait = status_open ? sources.status.changed() : never<bool>();
        auto error_wait =
            errors_open ? sources.errors.recv() : never<std::optional<protocol::VpnError>>();
        auto fresh_wait = fresh_open ? sources.fresh_config.recv()
                                     : never<std::optional<controller::FreshConfigRequest>>();
        auto next = co_await async::first_of(std::move(status_wait), std::move(error_wait),
                                             std::move(fresh_wait));
        if (next.index() == 0) {
            // false from changed() means the status source has closed.
            if (!std::get<0>(next)) {
                status_open = false;
                continue;
            }
            // The event carries the value read now through borrow, not a value passed with the
            // change notice.
            const auto status = sources.status.borrow();
            log::log_fmt("status: {}", protocol::name_of(status));
            events.send(protocol::event::Status{status});
        } else if (next.index() == 1) {
            auto& error = std::get<1>(next);
            if (!error) {
                errors_open = false;
                continue;
            }
            log::log_fmt("error {} ({}): {}", error->code,
                         error->severity == protocol::Severity::error ? "Error" : "Warning",
                         one_line(error->message));
            events.send(std::move(*error));
        } else {
            // An empty request means the fresh-config source has closed; the request's contents
            // are not used in the event.
            if (!std::get<2>(next)) {
                fresh_open = false;
                continue;
            }
            log::log_str("needs fresh config");
            events.send(protocol::event::NeedsFreshConfig{});
        }
    }
}

}  // namespace zolve::service
