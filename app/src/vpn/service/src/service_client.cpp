/*
 * Keeps one shared connection in a mutex-guarded slot. Each request takes the live connection, or
 * builds a new one whose connect, handshake and replay run under a single deadline. The new
 * connection is installed unless another caller's connection got there first. Building happens
 * outside the lock, so several callers may connect at once; only one connection is kept and the
 * others are discarded.
 */
#include "zolve/vpn/service_client.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "zolve/base/time/timeout.hpp"

namespace zolve::vpn {

namespace {

void log_line(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
}

}  // namespace

// A dead connection is treated like none, and it stays in the slot until a fresh connection
// replaces it.
std::shared_ptr<ServiceConnection> ServiceClient::live_connection() {
    std::lock_guard lock(slot_mutex_);
    if (slot_ && slot_->is_alive()) {
        return slot_;
    }
    return nullptr;
}

// The request's own time-out starts only once a connection exists, so one call can wait up to
// about connect_timeout plus request_timeout.
async::Awaitable<ServiceReply> ServiceClient::send_request(protocol::Request request) {
    std::shared_ptr<ServiceConnection> connection = live_connection();
    if (!connection) {
        connection = co_await open_connection();
        if (!connection) {
            co_return std::unexpected(ServiceError::Unavailable);
        }
    }
    co_return co_await connection->queue_request(std::move(request), parts_.request_timeout);
}

async::Awaitable<std::shared_ptr<ServiceConnection>> ServiceClient::open_connection() {
    // The slot is not held while connecting; the deadline covers connect,
    // handshake and replay, and a phase cut short destroys its connection.
    auto phase = connect_phase();
    std::optional<std::shared_ptr<ServiceConnection>> built =
        co_await time::timeout(*parts_.time, parts_.connect_timeout, std::move(phase));
    // An empty optional means the deadline passed; a null connection inside it means connect_phase
    // failed and has already logged why.
    if (!built) {
        log_line("vpn service unreachable: no connection within the time limit");
        co_return nullptr;
    }
    std::shared_ptr<ServiceConnection> fresh = std::move(*built);
    if (!fresh) {
        co_return nullptr;
    }
    // Declared before the lock so it is destroyed after the lock is released, which stops a losing
    // connection's tasks outside the mutex.
    std::shared_ptr<ServiceConnection> loser;
    std::lock_guard lock(slot_mutex_);
    if (slot_ && slot_->is_alive()) {
        // Another caller finished connecting first: use its connection.
        loser = std::move(fresh);
        co_return slot_;
    }
    slot_ = fresh;
    co_return fresh;
}

async::Awaitable<std::shared_ptr<ServiceConnection>> ServiceClient::connect_phase() {
    // Captured so that the connection's reader and writer tasks run on this coroutine's executor.
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    Result<std::unique_ptr<ServiceStream>> stream = co_await parts_.connector->connect();
    if (!stream) {
        log_line(fmt::format("vpn service unreachable: {}", stream.error()));
        co_return nullptr;
    }
    auto connection =
        ServiceConnection::start(executor, std::move(*stream), parts_.sinks, parts_.time);

    protocol::Request status_request = protocol::request::Status{};
    const ServiceReply handshake =
        co_await connection->queue_request(std::move(status_request), parts_.request_timeout);
    // Any answer other than Status also fails the handshake; the connection is released on return,
    // and its destructor stops both tasks.
    if (!handshake || !std::holds_alternative<protocol::response::Status>(*handshake)) {
        log_line(fmt::format("vpn service did not answer the handshake: {}", describe(handshake)));
        co_return nullptr;
    }

    // The snapshot is taken once, so a change made while this replay is running is not part of it.
    const std::vector<protocol::Request> replay = replay_requests(parts_.remembered->snapshot());
    for (const protocol::Request& setting : replay) {
        const ServiceReply reply =
            co_await connection->queue_request(setting, parts_.request_timeout);
        if (!reply) {
            log_line(fmt::format("vpn service dropped the connection while syncing: {}",
                                 name_of(reply.error())));
            co_return nullptr;
        }
        // A refused setting is only logged and the connection is still used, whereas a missing
        // reply abandons the connection.
        if (!std::holds_alternative<protocol::response::Ok>(*reply)) {
            log_line(fmt::format("vpn service refused a replayed setting: {}", describe(*reply)));
        }
    }
    co_return connection;
}

}  // namespace zolve::vpn
