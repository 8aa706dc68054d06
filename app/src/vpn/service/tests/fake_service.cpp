/*
 * Implements the scripted fake service. An acceptor listens on a real Unix socket, an accept loop
 * gives each connection the next index and a task of its own, and a per-connection loop parses
 * request lines and answers each through the script. All mutable state sits in one shared State
 * that the tasks hold, with a mutex guarding the recorded requests, the byte count and the task
 * list, since on a threaded runtime the tasks and the test thread touch them at once. Stopping
 * takes the task handles out of State, then drops the acceptor.
 */
#include "fake_service.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "zolve/base/async/task.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/protocol/request_line_reader.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace zolve::vpn::testing {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// Shared by the owner and every task, so the state stays valid for as long as any task holds it.
struct FakeService::State {
    State(const async::Executor& executor, std::shared_ptr<time::TimeSource> time_in,
          FakeScript script_in)
        : acceptor(std::in_place, executor),
          time(std::move(time_in)),
          script(std::move(script_in)) {}

    // Reset by the owner, so that it never outlives its runtime inside a
    // task's frame.
    std::optional<Acceptor> acceptor;
    std::shared_ptr<time::TimeSource> time;
    FakeScript script;
    mutable std::mutex mutex;
    // One vector per accepted connection, indexed by the connection number, holding its requests
    // in arrival order.
    std::vector<std::vector<protocol::RequestEnvelope>> received;
    std::size_t bytes = 0;
    // Handles of the accept loop and of every serve task, so stopping can reach them all.
    std::vector<async::TaskHandle<void>> tasks;
};

namespace {

// Whether the connection stays open.
async::Awaitable<bool> answer(FakeService::State& state, Socket& socket, std::size_t connection,
                              protocol::RequestEnvelope request) {
    {
        // The request is recorded before the script runs, so it is listed even when the answer
        // closes the connection or never comes.
        std::lock_guard lock(state.mutex);
        state.received[connection].push_back(request);
    }
    // The script is called without the mutex held.
    const FakeAnswer reply = state.script(connection, request);
    if (reply.delay != time::Duration{}) {
        // The delay runs on the state's time source, so on a test runtime it passes in virtual
        // time, and this connection reads nothing more until it ends.
        co_await state.time->sleep_for(reply.delay);
    }
    for (const std::string& line : reply.lines) {
        // A failed write throws out of answer and ends this connection's serve task.
        co_await asio::async_write(socket, asio::buffer(line), asio::use_awaitable);
    }
    co_return !reply.close_after;
}

async::Awaitable<void> serve(std::shared_ptr<FakeService::State> state, Socket socket,
                             std::size_t connection) {
    // The reader keeps partial lines between reads, so one request may span several reads.
    protocol::RequestLineReader reader;
    std::array<char, 4096> buffer{};
    bool open = true;
    while (open) {
        boost::system::error_code error;
        auto read = socket.async_read_some(asio::buffer(buffer),
                                           asio::redirect_error(asio::use_awaitable, error));
        const std::size_t size = co_await std::move(read);
        // A read error, the peer closing included, ends the connection.
        if (error) {
            break;
        }
        {
            std::lock_guard lock(state->mutex);
            // Counted before parsing, so bytes of lines that never form a request still count.
            state->bytes += size;
        }
        reader.feed(std::string_view(buffer.data(), size));
        for (;;) {
            auto outcome = reader.next();
            if (!outcome) {
                break;
            }
            auto* incoming = std::get_if<protocol::IncomingRequest>(&*outcome);
            if (incoming == nullptr) {
                // Outcomes other than an incoming request are skipped without an answer.
                continue;
            }
            protocol::RequestEnvelope request{incoming->id, std::move(incoming->request)};
            const bool stays = co_await answer(*state, socket, connection, std::move(request));
            if (!stays) {
                // Once close_after is set, requests left in the reader are neither recorded nor
                // answered.
                open = false;
                break;
            }
        }
    }
}

async::Awaitable<void> accept_loop(std::shared_ptr<FakeService::State> state) {
    const async::Executor executor = co_await asio::this_coro::executor;
    for (;;) {
        Socket socket = co_await state->acceptor->async_accept(asio::use_awaitable);
        std::size_t connection = 0;
        {
            std::lock_guard lock(state->mutex);
            // The index is the slot made here, so received[connection] exists before serve records
            // into it, and the first connection is 0.
            connection = state->received.size();
            state->received.emplace_back();
        }
        // The handle is stored under the mutex because stop_blocking swaps the list out from
        // another thread.
        auto task = async::spawn(executor, serve(state, std::move(socket), connection));
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
    }
}

// Claims the running service is this process, which passes the connector's pid check when the fake
// listens here.
class ThisProcess final : public ServiceIdentity {
  public:
    Result<ServiceState> query() const override {
        return ServiceState::Running(static_cast<std::uint32_t>(::getpid()));
    }
};

}  // namespace

std::shared_ptr<ServiceConnector> connector_to_this_process(
    const std::filesystem::path& socket_path) {
    // The effective uid matches the peer credentials of a listener in this same process.
    return std::make_shared<UnixSocketConnector>(
        UnixSocketConnectorOptions{socket_path, std::make_shared<ThisProcess>(), ::geteuid()});
}

FakeAnswer answer_like_service(std::size_t, const protocol::RequestEnvelope& request) {
    // A Status request gets a default Status answer, and every other request gets Ok.
    if (std::holds_alternative<protocol::request::Status>(request.body)) {
        return {{response_line(request.id, protocol::response::Status{})}};
    }
    return {{response_line(request.id, protocol::response::Ok{})}};
}

std::string response_line(std::uint64_t id, protocol::Response response) {
    return protocol::write_response_line({id, std::move(response)});
}

std::string event_line(protocol::Event event) {
    return protocol::write_event_line(event);
}

FakeService::FakeService(const async::Executor& executor, const std::filesystem::path& socket_path,
                         std::shared_ptr<time::TimeSource> time, FakeScript script)
    : state_(std::make_shared<State>(executor, std::move(time), std::move(script))) {
    // bind throws if a file already exists at the path, so a restarted fake needs the old socket
    // file removed.
    const asio::local::stream_protocol::endpoint endpoint(socket_path.native());
    state_->acceptor->open(endpoint.protocol());
    state_->acceptor->bind(endpoint);
    state_->acceptor->listen();
    // The accept loop is listed in tasks like the serve tasks, so stopping ends it too.
    state_->tasks.push_back(async::spawn(executor, accept_loop(state_)));
}

void FakeService::stop_blocking() {
    std::vector<async::TaskHandle<void>> tasks;
    {
        std::lock_guard lock(state_->mutex);
        // The handles are swapped out under the lock and joined after it is released, since
        // running tasks take the same mutex.
        tasks.swap(state_->tasks);
    }
    for (auto& task : tasks) {
        task.abort();
        (void)task.join_blocking();
    }
    // The acceptor is dropped only after every task has ended, since the accept loop uses it.
    state_->acceptor.reset();
}

FakeService::~FakeService() {
    std::vector<async::TaskHandle<void>> tasks;
    {
        std::lock_guard lock(state_->mutex);
        tasks.swap(state_->tasks);
    }
    // Unlike stop_blocking, the handles are dropped without aborting or joining them.
    tasks.clear();
    state_->acceptor.reset();
}

std::vector<std::vector<protocol::RequestEnvelope>> FakeService::received() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the test can read it while connections keep recording.
    return state_->received;
}

std::size_t FakeService::bytes_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->bytes;
}

}  // namespace zolve::vpn::testing
