/*
 * Runs the service's listening Unix socket: open_listener checks the socket's folder, clears a
 * stale socket file and puts a listening one in place, then run_pipe_server accepts in a loop.
 * Each connection must get a seat from ClientSeats and pass the admission rule before its
 * descriptor goes to serve_socket in a detached task, which wraps it in SocketStream for the
 * request server. A Seat travels with that task and gives its place back when the task ends.
 * Refusals go to a rate-limited log, and a task spawned beside the loop flushes its held-back
 * count together with the request server's logs.
 */
#include "zolve/service/pipe/pipe_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "zolve/base/async/asio_error.hpp"
#include "zolve/base/async/read_some.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/log/rate_limited_log.hpp"

namespace zolve::service {

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// After a failed accept (out of descriptors, say), so the loop does not spin.
constexpr auto kAcceptRetryDelay = std::chrono::seconds(1);
// Connecting users need read and write on the socket file (who is served is
// decided per connection); the folder above it stays writable by its owner
// only, so no one else can put a socket of their own in its place.
constexpr mode_t kSocketMode = 0666;
// mkdir applies the process umask to this mode, so the folder may come out narrower; open_listener
// checks only that group and others cannot write it.
constexpr mode_t kFolderMode = 0755;

// One admitted client's socket as the request server's byte stream.
class SocketStream final : public ClientStream {
  public:
    SocketStream(Socket socket, std::shared_ptr<time::TimeSource> time, time::Duration stall_limit)
        : socket_(std::move(socket)), time_(std::move(time)), stall_limit_(stall_limit) {}

    async::Awaitable<std::optional<std::string>> read_some() override {
        return async::read_some(socket_, buffer_);
    }

    // Each piece of the write must go out within the stall limit: a client
    // that stopped reading is let go rather than kept with its answers.
    async::Awaitable<bool> write_all(std::string bytes) override {
        // done counts the bytes already sent, and each pass sends the rest from that offset. The
        // timer starts anew for every piece: with the 30 s default, a client that takes a byte
        // every 29 s is kept, while one that takes nothing for 30 s is dropped.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const asio::const_buffer rest = asio::buffer(bytes) + done;
            auto written =
                co_await async::first_of_biased(write_some(rest), time_->sleep_for(stall_limit_));
            // Index 1 means the sleep finished before the write did.
            if (written.index() == 1) {
                closed_client_log().write(fmt::format(
                    "closing a client: it has read nothing for {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(stall_limit_).count()));
                co_return false;
            }
            const std::optional<std::size_t> size = std::get<0>(written);
            // A write error (nullopt) or a write of zero bytes also ends the stream, so the loop
            // never spins without progress.
            if (!size || *size == 0) {
                co_return false;
            }
            done += *size;
        }
        co_return true;
    }

  private:
    // A cancelled write is rethrown rather than reported as a failed one; any other socket error
    // becomes nullopt.
    async::Awaitable<std::optional<std::size_t>> write_some(asio::const_buffer bytes) {
        boost::system::error_code error;
        const std::size_t size = co_await socket_.async_write_some(
            bytes, asio::redirect_error(asio::use_awaitable, error));
        async::rethrow_if_cancelled(error);
        if (error) {
            co_return std::nullopt;
        }
        co_return size;
    }

    Socket socket_;
    std::shared_ptr<time::TimeSource> time_;
    time::Duration stall_limit_;
    std::array<char, 65536> buffer_{};
};

// Counts the clients being served; each client task holds one seat.
class ClientSeats {
  public:
    explicit ClientSeats(std::size_t limit) : limit_(limit) {}
    // On failure compare_exchange_weak reloads now, so the limit is checked again against the
    // fresh count. With a limit of 2 and two seats held, now is 2 and take returns false without
    // changing the count.
    bool take() {
        std::size_t now = taken_.load();
        while (now < limit_) {
            if (taken_.compare_exchange_weak(now, now + 1)) {
                return true;
            }
        }
        return false;
    }
    void give_back() { taken_.fetch_sub(1); }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> taken_{0};
};

// Owns one taken seat and gives it back on destruction; a move leaves the source empty, so each
// seat is given back once.
struct Seat {
    std::shared_ptr<ClientSeats> seats;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    Seat(Seat&& other) noexcept : seats(std::move(other.seats)) {}
    explicit Seat(std::shared_ptr<ClientSeats> taken) : seats(std::move(taken)) {}
    ~Seat() {
        if (seats) {
            seats->give_back();
        }
    }
};

// Writes the count of held-back refusals every minute while the listener runs.
async::Awaitable<void> flush_every_minute(std::shared_ptr<log::RateLimitedLog> refusals,
                                          std::shared_ptr<time::TimeSource> time) {
    for (;;) {
        co_await time->sleep_for(log::kRateWindow);
        refusals->flush();
        invalid_request_log().flush();
        closed_client_log().flush();
    }
}

// Takes ownership of fd: it either becomes the asio socket or is closed here.
async::Awaitable<void> serve_socket(std::shared_ptr<Server> server, int fd,
                                    EventSubscription events, Seat seat,
                                    std::shared_ptr<time::TimeSource> time,
                                    time::Duration stall_limit, time::Duration line_limit) {
    // Holds the seat until serving ends, however serve_client ends.
    const Seat held = std::move(seat);
    const async::Executor executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    Socket socket(executor);
    socket.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
        ::close(fd);
        co_return;
    }
    auto stream = std::make_shared<SocketStream>(std::move(socket), time, stall_limit);
    ClientLimits limits{std::move(time), line_limit};
    co_await serve_client(std::move(server), std::move(stream), std::move(events),
                          std::move(limits));
}

// Whether a process answers on the socket file: then the name is taken.
bool someone_listens(const std::filesystem::path& path) {
    // A successful connect means a listener is there; any failure, such as ECONNREFUSED from a
    // socket file whose listener died, counts as nobody.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path keeps its last byte zero from the initialisation, so the copy always ends in a
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered;
}

// Makes the folder and the listening socket. A socket file that nobody
// listens on is what a service that died leaves behind: it is replaced. One
// that answers belongs to a running service, and this one fails.
Result<std::unique_ptr<Acceptor>> open_listener(const async::Executor& executor,
                                                const std::filesystem::path& path) {
    const auto fail_create = [&path](std::string_view why) {
        return fail("cannot create {}: {}", path.native(), why);
    };
    // The scratch name adds ".new", four bytes, and sun_path must also hold the terminating zero.
    // With the 108-byte sun_path of Linux, a 103-byte path passes (107 + 1) and a 104-byte one
    // fails.
    if (path.native().size() + 4 >= sizeof(sockaddr_un::sun_path)) {
        return fail_create("the path is too long for a socket");
    }
    const auto folder = path.parent_path();
    // An existing folder is accepted here and judged by the checks that follow.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return fail_create(
            fmt::format("mkdir {} failed: {}", folder.native(), std::strerror(errno)));
    }
    struct stat folder_status {};
    // lstat, not stat: a symbolic link in place of the folder is not followed, so it fails S_ISDIR
    // and is refused.
    if (::lstat(folder.c_str(), &folder_status) != 0) {
        return fail_create(
            fmt::format("lstat {} failed: {}", folder.native(), std::strerror(errno)));
    }
    if (!S_ISDIR(folder_status.st_mode) || folder_status.st_uid != ::geteuid() ||
        (folder_status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail_create(
            fmt::format("the folder {} must be owned by user {} and writable by it alone",
                        folder.native(), ::geteuid()));
    }
    struct stat existing {};
    // A file that is not a socket is never removed; a socket is removed only after no one answered
    // on it.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return fail_create("another file has that name");
        }
        if (someone_listens(path)) {
            return fail_create("another process is listening on it");
        }
        ::unlink(path.c_str());
    }
    // The socket is made ready under a scratch name and then renamed, so that
    // it appears at its path already listening and with its final mode: a
    // client never meets a socket that refuses it.
    const std::filesystem::path scratch = path.native() + ".new";
    ::unlink(scratch.c_str());
    // Any file already at the scratch name was unlinked just above, because bind fails when its
    // name exists.
    auto acceptor = std::make_unique<Acceptor>(executor);
    // Closes the half-made socket first and then removes its scratch file, so a failure leaves
    // nothing at either name.
    const auto give_up = [&acceptor, &scratch, &fail_create](std::string why) {
        acceptor.reset();
        ::unlink(scratch.c_str());
        return fail_create(why);
    };
    boost::system::error_code error;
    const asio::local::stream_protocol::endpoint endpoint(scratch.native());
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
        acceptor->bind(endpoint, error);
    }
    if (error) {
        return give_up(error.message());
    }
    // Unlike the mode bind gives the file, chmod is not narrowed by the umask, so the socket has
    // exactly kSocketMode before it appears at its path.
    if (::chmod(scratch.c_str(), kSocketMode) != 0) {
        return give_up(fmt::format("chmod failed: {}", std::strerror(errno)));
    }
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        return give_up(error.message());
    }
    // rename puts the ready socket at path in one step, replacing any file made there since the
    // stale one was unlinked.
    if (::rename(scratch.c_str(), path.c_str()) != 0) {
        return give_up(fmt::format("rename failed: {}", std::strerror(errno)));
    }
    return acceptor;
}

// The next connection, or the failure of accepting it.
async::Awaitable<Result<Socket>> accept_one(Acceptor& acceptor) {
    boost::system::error_code error;
    // A cancelled accept is rethrown instead of becoming a failure result, so a shutdown logs no
    // failed accept.
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    async::rethrow_if_cancelled(error);
    if (error) {
        co_return fail(error.message());
    }
    co_return socket;
}

// Falls back to the folder as given when canonical fails. The check compares paths piece by piece,
// so an unresolved folder reached through a symbolic link would not match the program's path.
std::filesystem::path resolved(const std::filesystem::path& folder) {
    std::error_code error;
    auto final_path = std::filesystem::canonical(folder, error);
    return error ? folder : final_path;
}

}  // namespace

async::Awaitable<Result<void>> run_pipe_server(PipeServerOptions options,
                                               std::shared_ptr<Server> server, EventSender events,
                                               async::CancellationToken shutdown) {
    const AdmissionRule rule{resolved(options.program_folder), options.admitted_program,
                             options.users};
    const async::Executor executor = co_await asio::this_coro::executor;
    // A failure to set up the socket ends the server before on_listening, so the caller is never
    // told it listens.
    auto listener = open_listener(executor, options.socket_path);
    if (!listener) {
        co_return std::unexpected(std::move(listener.error()));
    }
    auto acceptor = std::move(*listener);
    log::log_fmt("listening on {}", options.socket_path.native());
    if (options.on_listening) {
        options.on_listening();
    }
    const auto time = options.time;
    auto refusals = std::make_shared<log::RateLimitedLog>("rejected pipe clients",
                                                          kRefusalLinesPerMinute, time);
    auto seats = std::make_shared<ClientSeats>(options.max_clients);
    const auto flusher = async::spawn(executor, flush_every_minute(refusals, time));
    for (;;) {
        // An empty result means shutdown was cancelled; otherwise it holds the accept's own
        // Result.
        auto accepted = co_await async::until_cancelled(shutdown, accept_one(*acceptor));
        if (!accepted) {
            break;
        }
        if (!*accepted) {
            log::log_fmt("pipe accept failed: {}", accepted->error());
            // The pause can be cancelled too, so a shutdown during it ends the loop at once.
            auto paused =
                co_await async::until_cancelled(shutdown, time->sleep_for(kAcceptRetryDelay));
            if (!paused) {
                break;
            }
            continue;
        }
        Socket client = std::move(**accepted);
        // The refused client gets nothing but the closed socket.
        if (!seats->take()) {
            refusals->write(fmt::format("rejected pipe client: already serving {} clients",
                                        options.max_clients));
            continue;
        }
        // The seat is taken before the admission check. On a refusal, continue destroys this Seat
        // and client, which gives the seat back and closes the connection.
        Seat seat(seats);
        if (auto refusal = refusal_of(client.native_handle(), rule)) {
            refusals->write(fmt::format("rejected pipe client: {}", *refusal));
            continue;
        }
        boost::system::error_code error;
        const int fd = client.release(error);
        if (error) {
            log::log_fmt("pipe accept failed: {}", error.message());
            continue;
        }
        // Detached, the client task outlives the loop; this is how a shutdown leaves admitted
        // clients served.
        async::spawn(executor,
                     serve_socket(server, fd, events.subscribe(), std::move(seat), time,
                                  options.write_stall_limit, options.unfinished_line_limit))
            .detach();
    }
    // The acceptor is closed before the path is unlinked, so nothing stays listening under a name
    // that is gone; later connects to the path fail.
    acceptor.reset();
    ::unlink(options.socket_path.c_str());
    // Writes out the count of refusals held back in the last window before the server ends.
    refusals->flush();
    co_return ok();
}

}  // namespace zolve::service
