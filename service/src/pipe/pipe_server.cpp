#include "zolve/service/pipe/pipe_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::service {

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// After a failed accept (out of descriptors, say), so the loop does not spin.
constexpr auto kAcceptRetryDelay = std::chrono::seconds(1);
// Connecting users need read and write on the socket file; the folder above
// it stays writable by its owner only.
constexpr mode_t kSocketMode = 0666;
constexpr mode_t kFolderMode = 0755;

bool is_abort(const boost::system::error_code& code) {
    return code == asio::error::operation_aborted;
}

// One admitted client's socket as the request server's byte stream.
class SocketStream final : public ClientStream {
  public:
    explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

    async::Awaitable<std::optional<std::string>> read_some() override {
        try {
            const std::size_t size =
                co_await socket_.async_read_some(asio::buffer(buffer_), asio::use_awaitable);
            co_return std::string(buffer_.data(), size);
        } catch (const boost::system::system_error& error) {
            if (is_abort(error.code())) {
                throw;
            }
        }
        co_return std::nullopt;
    }

    async::Awaitable<bool> write_all(std::string bytes) override {
        try {
            const std::size_t size =
                co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
            co_return size == bytes.size();
        } catch (const boost::system::system_error& error) {
            if (is_abort(error.code())) {
                throw;
            }
        }
        co_return false;
    }

  private:
    Socket socket_;
    std::array<char, 65536> buffer_{};
};

async::Awaitable<void> serve_socket(std::shared_ptr<Server> server, int fd,
                                    EventSubscription events) {
    const async::Executor executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    Socket socket(executor);
    socket.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
        ::close(fd);
        co_return;
    }
    auto stream = std::make_shared<SocketStream>(std::move(socket));
    co_await serve_client(std::move(server), std::move(stream), std::move(events));
}

// Whether a process answers on the socket file: then the name is taken.
bool someone_listens(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        return fail_create("the path is too long for a socket");
    }
    const auto folder = path.parent_path();
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return fail_create(
            fmt::format("mkdir {} failed: {}", folder.native(), std::strerror(errno)));
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return fail_create("another file has that name");
        }
        if (someone_listens(path)) {
            return fail_create("another process is listening on it");
        }
        ::unlink(path.c_str());
    }
    auto acceptor = std::make_unique<Acceptor>(executor);
    boost::system::error_code error;
    const asio::local::stream_protocol::endpoint endpoint(path.native());
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
        acceptor->bind(endpoint, error);
    }
    if (error) {
        return fail_create(error.message());
    }
    if (::chmod(path.c_str(), kSocketMode) != 0) {
        const std::string why = fmt::format("chmod failed: {}", std::strerror(errno));
        acceptor.reset();
        ::unlink(path.c_str());
        return fail_create(why);
    }
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        acceptor.reset();
        ::unlink(path.c_str());
        return fail_create(error.message());
    }
    return acceptor;
}

// The next connection, or the failure of accepting it.
async::Awaitable<Result<Socket>> accept_one(Acceptor& acceptor) {
    try {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_return socket;
    } catch (const boost::system::system_error& error) {
        if (is_abort(error.code())) {
            throw;
        }
        co_return fail(error.code().message());
    }
}

std::filesystem::path resolved(const std::filesystem::path& folder) {
    std::error_code error;
    auto final_path = std::filesystem::canonical(folder, error);
    return error ? folder : final_path;
}

}  // namespace

async::Awaitable<Result<void>> run_pipe_server(PipeServerOptions options,
                                               std::shared_ptr<Server> server, EventSender events,
                                               async::CancellationToken shutdown) {
    const AdmissionRule rule{resolved(options.program_folder), options.admitted_program};
    const async::Executor executor = co_await asio::this_coro::executor;
    auto listener = open_listener(executor, options.socket_path);
    if (!listener) {
        co_return std::unexpected(std::move(listener.error()));
    }
    auto acceptor = std::move(*listener);
    log::log_fmt("listening on {}", options.socket_path.native());
    const auto time = time::real_time();
    for (;;) {
        auto accepted = co_await async::until_cancelled(shutdown, accept_one(*acceptor));
        if (!accepted) {
            break;
        }
        if (!*accepted) {
            log::log_fmt("pipe accept failed: {}", accepted->error());
            auto paused =
                co_await async::until_cancelled(shutdown, time->sleep_for(kAcceptRetryDelay));
            if (!paused) {
                break;
            }
            continue;
        }
        Socket client = std::move(**accepted);
        if (auto refusal = refusal_of(client.native_handle(), rule)) {
            // The refused client gets nothing but the closed socket.
            log::log_fmt("rejected pipe client: {}", *refusal);
            continue;
        }
        boost::system::error_code error;
        const int fd = client.release(error);
        if (error) {
            log::log_fmt("pipe accept failed: {}", error.message());
            continue;
        }
        async::spawn(executor, serve_socket(server, fd, events.subscribe())).detach();
    }
    acceptor.reset();
    ::unlink(options.socket_path.c_str());
    co_return ok();
}

}  // namespace zolve::service
