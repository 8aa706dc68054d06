#include "zolve/service/request_server/request_server.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/protocol/request_line_reader.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/request_server/client_writer.hpp"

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
    const async::CancellationToken token;
    co_await token.cancelled();
    co_return T{};
}

async::Awaitable<void> then_idle(async::Awaitable<void> work) {
    co_await std::move(work);
    co_await never<async::Unit>();
}

// Performs one parsed request: at once, on the worker, or on a ping task.
class RequestDispatch {
  public:
    RequestDispatch(async::Executor executor, std::shared_ptr<Controller> controller,
                    AnswerSender answers, async::QueueSender<ControlCommand> commands)
        : executor_(std::move(executor)),
          controller_(std::move(controller)),
          answers_(std::move(answers)),
          commands_(std::move(commands)) {}

    void perform(protocol::IncomingRequest incoming) {
        id_ = incoming.id;
        std::visit([this](auto& body) { handle(body); }, incoming.request);
    }

    void answer(ResponseEnvelope envelope) { answers_.send(std::move(envelope)); }

  private:
    void handle(request::SaveConfig& body) {
        controller_->save_config(std::move(body.config_json));
        answer_ok();
    }
    void handle(request::DeleteConfig&) {
        controller_->clear_config();
        answer_ok();
    }
    void handle(request::SetSessionExpiry& body) {
        controller_->set_session_expiry(body.expires_at_ms);
        answer_ok();
    }
    void handle(request::ClearSessionExpiry&) {
        controller_->clear_session_expiry();
        answer_ok();
    }
    void handle(request::Start&) { commands_.send({ControlCommand::Kind::Start, id_}); }
    void handle(request::Stop&) { commands_.send({ControlCommand::Kind::Stop, id_}); }
    void handle(request::Status&) { answer({id_, response::Status{controller_->status()}}); }
    void handle(request::Ping& body) {
        async::spawn(executor_,
                     run_ping(controller_, answers_, id_, std::move(body.host), body.timeout_ms))
            .detach();
    }
    void handle(request::PhysicalAddress&) {
        answer({id_, response::PhysicalAddress{controller_->physical_address()}});
    }
    void answer_ok() { answer({id_, response::Ok{}}); }

    async::Executor executor_;
    std::shared_ptr<Controller> controller_;
    AnswerSender answers_;
    async::QueueSender<ControlCommand> commands_;
    std::uint64_t id_ = 0;
};

// Acts on one outcome of the line reader; false when reading must stop.
bool handle_line(RequestDispatch& dispatch, protocol::RequestLineOutcome outcome) {
    if (auto* incoming = std::get_if<protocol::IncomingRequest>(&outcome)) {
        dispatch.perform(std::move(*incoming));
        return true;
    }
    if (const auto* invalid = std::get_if<protocol::InvalidRequestLine>(&outcome)) {
        log::log_str(invalid->message);
        dispatch.answer(invalid->answer());
        return true;
    }
    if (const auto* too_long = std::get_if<protocol::RequestLineTooLong>(&outcome)) {
        log::log_str(protocol::kRequestTooLongLog);
        dispatch.answer(too_long->answer());
        return false;
    }
    return std::holds_alternative<protocol::BlankLine>(outcome);
}

async::Awaitable<void> read_requests(ClientStream& stream, RequestDispatch& dispatch) {
    protocol::RequestLineReader reader;
    for (;;) {
        while (auto outcome = reader.next()) {
            if (!handle_line(dispatch, std::move(*outcome))) {
                co_return;
            }
        }
        auto bytes = co_await stream.read_some();
        if (bytes) {
            reader.feed(*bytes);
        } else {
            reader.finish();
        }
    }
}

async::Awaitable<void> run_worker(std::shared_ptr<Controller> controller,
                                  async::QueueReceiver<ControlCommand> commands,
                                  AnswerSender answers) {
    for (;;) {
        auto command = co_await commands.recv();
        if (!command) {
            co_return;
        }
        if (command->kind == ControlCommand::Kind::Start) {
            co_await controller->start();
        } else {
            co_await controller->stop();
        }
        answers.send({command->id, response::Ok{}});
    }
}

// The reader and the worker; ends when the reader has stopped and the worker
// has carried out every command it was given.
async::Awaitable<void> run_request_side(std::shared_ptr<Server> server, ClientStream& stream,
                                        AnswerSender answers) {
    auto commands = async::unbounded_queue<ControlCommand>();
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    auto worker =
        async::spawn(executor, run_worker(server->controller, std::move(commands.second), answers));
    {
        RequestDispatch dispatch(executor, server->controller, std::move(answers),
                                 std::move(commands.first));
        co_await read_requests(stream, dispatch);
    }
    const auto worker_end = co_await worker.join();
    (void)worker_end;
}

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

async::Awaitable<void> serve_client(std::shared_ptr<Server> server,
                                    std::shared_ptr<ClientStream> stream,
                                    EventSubscription events) {
    auto answers = async::unbounded_queue<ResponseEnvelope>();
    auto controller = server->controller;
    std::function<protocol::VpnStatus()> current_status = [controller] {
        return controller->status();
    };
    auto writer = write_client_lines(*stream, std::move(answers.second), std::move(events),
                                     std::move(current_status));
    // The request side stays in the race after it ends, so that the writer
    // alone decides when the client is over.
    auto requests = then_idle(run_request_side(server, *stream, std::move(answers.first)));
    auto ended = co_await async::first_of_biased(std::move(writer), std::move(requests));
    (void)ended;
}

async::Awaitable<void> run_ping(std::shared_ptr<Controller> controller, AnswerSender answers,
                                std::uint64_t id, std::string host, std::uint64_t timeout_ms) {
    const auto limited = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(timeout_ms, kMaxPingTimeoutMs)));
    const time::Duration timeout = limited;
    auto latency = co_await controller->ping(std::move(host), timeout);
    answers.send({id, response::Ping{latency}});
}

async::Awaitable<void> forward_events(controller::ControllerEvents sources, EventSender events) {
    bool status_open = true;
    bool errors_open = true;
    bool fresh_open = true;
    while (status_open || errors_open || fresh_open) {
        auto status_wait = status_open ? sources.status.changed() : never<bool>();
        auto error_wait =
            errors_open ? sources.errors.recv() : never<std::optional<protocol::VpnError>>();
        auto fresh_wait = fresh_open ? sources.fresh_config.recv()
                                     : never<std::optional<controller::FreshConfigRequest>>();
        auto next = co_await async::first_of(std::move(status_wait), std::move(error_wait),
                                             std::move(fresh_wait));
        if (next.index() == 0) {
            if (!std::get<0>(next)) {
                status_open = false;
                continue;
            }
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
