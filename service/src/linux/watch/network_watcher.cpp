/*
 * Watches the kernel's rtnetlink link and IPv4 route groups and turns their messages into change
 * notices, and reads the physical network's default route for the watch loop. Each watcher runs
 * two tasks on the given executor: read_notices parses datagrams into raw notices on one queue,
 * and watch::filter_notices drains that queue, reads link states through the RouteSystem on the
 * blocking pool, and posts ChangeNotices on a second queue that take_changes hands out.
 * current_default_route dumps the main table, keeps the default route rows and picks the best one
 * off the tunnel; make_linux_watch_loop runs it on the blocking pool once the route to the server
 * is known.
 */
#include "zolve/service/linux/watch/network_watcher.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/service/linux/network/netlink_route_system.hpp"
#include "zolve/service/linux/network/route_operations.hpp"
#include "zolve/service/linux/watch/notice_messages.hpp"
#include "zolve/service/watch/notice_filter.hpp"
#include "zolve/service/watch/watch_loop.hpp"

namespace zolve::platform_linux {

namespace {

namespace asio = boost::asio;

// Room for a burst of notices before the kernel drops some (ENOBUFS).
constexpr int kNoticeBuffer = 1 << 20;
// One recv reads at most this many bytes; the kernel cuts a longer datagram short.
constexpr std::size_t kDatagramSize = 65536;

Result<UniqueFd> open_notice_socket() {
    // Every failure reports its errno as a number in the same message.
    const auto failed = [](int error) {
        return fail("network change registration failed (error {})", error);
    };
    // Non-blocking, so the reader can drain datagrams with recv until EAGAIN; close-on-exec keeps
    // the descriptor out of child processes.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.valid()) {
        return failed(errno);
    }
    int size = kNoticeBuffer;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joining these multicast groups at bind is what makes the kernel send link and IPv4 route
    // changes to this socket.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failed(errno);
    }
    return fd;
}

// Reads the notice socket until it fails or the task is aborted, and posts
// what it reads as raw notices. Ending drops the sender, which ends the filter.
async::Awaitable<void> read_notices(UniqueFd fd, async::QueueSender<watch::RawNotice> raw) {
    const async::Executor executor = co_await asio::this_coro::executor;
    // The stream descriptor takes ownership of the raw descriptor and closes it when the reader
    // ends or is aborted.
    asio::posix::stream_descriptor socket(executor, fd.release());
    std::vector<char> buffer(kDatagramSize);
    for (;;) {
        boost::system::error_code error;
        // Waits for readability only; the datagrams are then read with recv directly, one whole
        // datagram per call.
        co_await socket.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
        // An error here, such as a cancelled wait, ends the reader.
        if (error) {
            co_return;
        }
        // Drains every queued datagram before waiting again.
        for (;;) {
            const ssize_t size =
                ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            // A signal interrupted the call; nothing was read, so try again.
            if (size < 0 && errno == EINTR) {
                continue;
            }
            // ENOBUFS means the kernel dropped notices but the socket stays usable, so one empty
            // route notice is posted and reading goes on.
            if (size < 0 && errno == ENOBUFS) {
                raw.send(watch::raw_notice::Route{});
                continue;
            }
            // Nothing more is queued: back to waiting.
            if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // Any other error, or a zero-length read, ends the reader.
            if (size <= 0) {
                co_return;
            }
            // A datagram may hold several messages; the notices parsed from it are posted in their
            // order.
            for (auto& notice : parse_notices(
                     std::span<const char>(buffer.data(), static_cast<std::size_t>(size)))) {
                raw.send(std::move(notice));
            }
        }
    }
}

class LinuxNetworkWatcher final : public platform::NetworkWatcher {
  public:
    LinuxNetworkWatcher(async::TaskHandle<void> reader, async::TaskHandle<void> filter,
                        async::QueueReceiver<platform::ChangeNotice> notices)
        : reader_(std::move(reader)), filter_(std::move(filter)), notices_(std::move(notices)) {}

    // The mutex serialises concurrent callers, each taking from the one stored receiver.
    async::QueueReceiver<platform::ChangeNotice> take_changes() override {
        std::lock_guard lock(mutex_);
        return notices_.take();
    }

  private:
    // Dropping the watcher aborts both tasks: the socket closes with the
    // reader, and the notice queue with the filter.
    async::TaskHandle<void> reader_;
    async::TaskHandle<void> filter_;
    std::mutex mutex_;
    async::QueueReceiver<platform::ChangeNotice> notices_;
};

class LinuxNetworkWatcherFactory final : public platform::NetworkWatcherFactory {
  public:
    LinuxNetworkWatcherFactory(async::Executor executor, NetworkWatchOptions options)
        : executor_(std::move(executor)), options_(std::move(options)) {
        // With no RouteSystem given, a netlink one is made, so options_.routes is never null when
        // link_up_check captures it.
        if (!options_.routes) {
            options_.routes = make_netlink_route_system();
        }
    }

    Result<std::shared_ptr<platform::NetworkWatcher>> create() override {
        // Each create opens its own socket, so each watcher gets its own copy of the multicast
        // notices.
        auto fd = open_notice_socket();
        if (!fd) {
            return fail(std::move(fd.error()));
        }
        // Unbounded, so posting never waits on a slow filter and the reader keeps draining the
        // socket; a burst costs memory instead.
        auto [raw_sender, raw_receiver] = async::unbounded_queue<watch::RawNotice>();
        auto [out_sender, out_receiver] = async::unbounded_queue<platform::ChangeNotice>();
        // The socket and the raw sender move into the reader, the raw receiver and the output
        // sender into the filter, so each queue lives only as long as the tasks on its two ends.
        auto reader = async::spawn(executor_, read_notices(std::move(*fd), std::move(raw_sender)));
        auto filter =
            async::spawn(executor_, watch::filter_notices(options_.time, std::move(raw_receiver),
                                                          std::move(out_sender),
                                                          link_up_check(options_.routes)));
        return std::make_shared<LinuxNetworkWatcher>(std::move(reader), std::move(filter),
                                                     std::move(out_receiver));
    }

  private:
    // A link that cannot be read (deleted, say) counts as down.
    static watch::LinkUpCheck link_up_check(std::shared_ptr<RouteSystem> routes) {
        // Each check copies the shared RouteSystem into a blocking job, keeping it alive while the
        // job runs, and reads the link on the blocking pool so the executor's threads never wait
        // on it.
        return [routes](platform::InterfaceIndex index) -> async::Awaitable<bool> {
            auto read = [routes, index] {
                const auto link = routes->link(index);
                return link.has_value() && link->up;
            };
            co_return co_await async::spawn_blocking(std::move(read));
        };
    }

    async::Executor executor_;
    NetworkWatchOptions options_;
};

std::vector<char> default_route_dump_request(std::uint32_t sequence) {
    // Starts from a full libmnl buffer so the header helpers have room, then trims to nlmsg_len
    // (header plus rtmsg) so only the request is sent.
    std::vector<char> buffer(static_cast<std::size_t>(MNL_SOCKET_BUFFER_SIZE));
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = RTM_GETROUTE;
    // A dump returns many route rows; parse_default_route checks each one itself, so rows of other
    // kinds are skipped.
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = sequence;
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    route->rtm_family = AF_INET;
    route->rtm_table = RT_TABLE_MAIN;
    buffer.resize(header->nlmsg_len);
    return buffer;
}

}  // namespace

std::shared_ptr<platform::NetworkWatcherFactory> make_network_watcher_factory(
    async::Executor executor, NetworkWatchOptions options) {
    return std::make_shared<LinuxNetworkWatcherFactory>(std::move(executor), std::move(options));
}

Result<platform::BestRoute> current_default_route(platform::InterfaceIndex tunnel) {
    std::vector<DefaultRouteRow> rows;
    // The callback accepts every message of the reply and keeps only the rows that parse as
    // default routes.
    const auto done = netlink_transact(default_route_dump_request(netlink_sequence()),
                                       [&rows](std::span<const char> message) {
                                           if (auto row = parse_default_route(message)) {
                                               rows.push_back(*row);
                                           }
                                           return true;
                                       });
    if (!done) {
        return fail(system_failure("RTM_GETROUTE", done.error()));
    }
    // An empty dump, or one whose only default routes use the tunnel's link, ends here with a
    // failure.
    auto best = best_default_route(rows, tunnel);
    if (!best) {
        return fail("no IPv4 default route");
    }
    return *best;
}

platform::WatchLoop make_linux_watch_loop(std::shared_ptr<time::TimeSource> time) {
    return watch::make_watch_loop(std::move(time), [](const platform::WatchLoopInputs& inputs) {
        // The tunnel index and the server route are copied into the check, so it needs nothing
        // from inputs after this returns.
        const platform::InterfaceIndex tunnel = inputs.tunnel_interface;
        return watch::RouteCheck(
            [tunnel,
             server = inputs.server_route]() -> async::Awaitable<Result<watch::CurrentRoutes>> {
                // The route to the server is asked first; if it fails, the default route lookup
                // never runs.
                auto to_server = co_await server.network->route_to(server.server);
                if (!to_server) {
                    co_return fail(std::move(to_server.error()));
                }
                auto lookup = [tunnel] {
                    return current_default_route(tunnel);
                };
                // current_default_route blocks on netlink, so it runs on the blocking pool.
                auto physical_default = co_await async::spawn_blocking(std::move(lookup));
                if (!physical_default) {
                    co_return fail(std::move(physical_default.error()));
                }
                // A pair is returned only when both lookups succeeded.
                co_return watch::CurrentRoutes{*to_server, *physical_default};
            });
    });
}

}  // namespace zolve::platform_linux
