/*
 * Implements RouteSystem over rtnetlink, opening a fresh socket for each call. netlink_transact
 * binds a socket, sends one request, then reads datagrams, splitting and classifying each message
 * until an ack, done or error ends the exchange. Each data message goes to a callback, and a false
 * return ends the call with EBADMSG. NetlinkRouteSystem maps each method onto one such exchange:
 * single-message queries through single, dumps through callbacks that collect parsed links or
 * rows, and route changes that only await the ack. Sequence numbers come from one process-wide
 * atomic counter, the only state calls share.
 */
#include "zolve/service/linux/network/netlink_route_system.hpp"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <variant>

#include "zolve/service/linux/network/netlink_messages.hpp"

namespace zolve::platform_linux {

namespace {

// A link dump from the kernel comes in datagrams of up to 32 KiB.
constexpr std::size_t kReceiveBuffer = 32768;

// Owns one libmnl socket and closes it on destruction, so every return path of netlink_transact
// releases it. It holds null when opening fails, which the caller checks. Copying is deleted so
// the socket is never closed twice.
class Socket {
  public:
    Socket() : socket_(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC)) {}
    ~Socket() {
        if (socket_ != nullptr) {
            mnl_socket_close(socket_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    mnl_socket* get() const { return socket_; }

  private:
    mnl_socket* socket_;
};

// Falls back to EIO when errno is 0, so a failed call is never reported with code 0.
int last_error() {
    return errno != 0 ? errno : EIO;
}

std::uint32_t next_sequence() {
    // fetch_add gives each caller a distinct value across threads; relaxed ordering suffices
    // because no other data is published through it. The value wraps after 2^32 calls.
    static std::atomic<std::uint32_t> sequence{1};
    return sequence.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// MNL_SOCKET_AUTOPID lets the kernel pick the port id. Messages are handled in order, and the
// first ack, done or failure ends the call even if more messages follow in the same datagram. The
// buffer is reused for each datagram, so spans passed to on_payload are valid only during that
// call.
SysResult netlink_transact(const std::vector<char>& request,
                           const std::function<bool(std::span<const char>)>& on_payload) {
    Socket socket;
    if (socket.get() == nullptr || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return std::unexpected(last_error());
    }
    if (mnl_socket_sendto(socket.get(), request.data(), request.size()) < 0) {
        return std::unexpected(last_error());
    }
    std::vector<char> buffer(kReceiveBuffer);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received < 0) {
            return std::unexpected(last_error());
        }
        if (received == 0) {
            // A zero-length read ends the call with EIO rather than looping on it.
            return std::unexpected(EIO);
        }
        const auto messages = netlink::split(
            std::span<const char>(buffer.data(), static_cast<std::size_t>(received)));
        if (messages.empty()) {
            // A datagram with no whole message ends the call rather than being skipped.
            return std::unexpected(EBADMSG);
        }
        for (const auto message : messages) {
            const netlink::ReplyPart part = netlink::classify(message);
            if (std::holds_alternative<netlink::Ack>(part) ||
                std::holds_alternative<netlink::Done>(part)) {
                return {};
            }
            if (const auto* failure = std::get_if<netlink::Failure>(&part)) {
                return std::unexpected(failure->error);
            }
            if (std::holds_alternative<netlink::Malformed>(part) || !on_payload(message)) {
                return std::unexpected(EBADMSG);
            }
        }
    }
}

std::uint32_t netlink_sequence() {
    return next_sequence();
}

namespace {

class NetlinkRouteSystem final : public RouteSystem {
  public:
    SysValue<RouteLookup> lookup_route(platform::Ipv4Address destination) override {
        return single(netlink::route_get_request(destination, next_sequence()),
                      netlink::parse_route);
    }

    SysValue<LinkInfo> link(platform::InterfaceIndex index) override {
        return single(netlink::link_get_request(index, next_sequence()), netlink::parse_link);
    }

    // Any link message that fails to parse ends the whole dump with EBADMSG, so a partial list is
    // never returned.
    SysValue<std::vector<LinkInfo>> links() override {
        std::vector<LinkInfo> all;
        const auto done = netlink_transact(netlink::link_dump_request(next_sequence()),
                                           [&all](std::span<const char> message) {
                                               auto info = netlink::parse_link(message);
                                               if (info) {
                                                   all.push_back(std::move(*info));
                                               }
                                               return info.has_value();
                                           });
        if (!done) {
            return std::unexpected(done.error());
        }
        return all;
    }

    SysValue<std::vector<RouteRow>> main_routes() override {
        return main_rows([](const netlink::ListedRoute&) { return true; });
    }

    SysValue<std::vector<RouteRow>> own_routes() override {
        return main_rows([](const netlink::ListedRoute& listed) {
            return listed.protocol == netlink::kRouteProtocol;
        });
    }

    // Kernel errors such as EEXIST come back unchanged as the errno value.
    SysResult add_route(const RouteRow& row) override {
        return change(netlink::RouteChange::add, row);
    }

    SysResult delete_route(const RouteRow& row) override {
        return change(netlink::RouteChange::remove, row);
    }

  private:
    // The rows of the main table that `keep` picks, from one dump.
    static SysValue<std::vector<RouteRow>> main_rows(
        const std::function<bool(const netlink::ListedRoute&)>& keep) {
        std::vector<RouteRow> rows;
        const auto done =
            netlink_transact(netlink::route_dump_request(next_sequence()),
                             [&rows, &keep](std::span<const char> message) {
                                 auto listed = netlink::parse_route_row(message);
                                 // Rows of other tables are parsed too, so a malformed one still
                                 // fails the dump, but only main-table rows that keep accepts are
                                 // collected.
                                 if (listed && listed->table == RT_TABLE_MAIN && keep(*listed)) {
                                     rows.push_back(listed->row);
                                 }
                                 return listed.has_value();
                             });
        if (!done) {
            return std::unexpected(done.error());
        }
        return rows;
    }

    // A request answered by one data message.
    template <typename T>
    static SysValue<T> single(const netlink::Message& request,
                              std::optional<T> (*parse)(std::span<const char>)) {
        // Each data message overwrites value. If the ack arrives with no data message before it,
        // the call fails with EBADMSG rather than returning a default record.
        std::optional<T> value;
        const auto done = netlink_transact(request, [&value, parse](std::span<const char> message) {
            value = parse(message);
            return value.has_value();
        });
        if (!done) {
            return std::unexpected(done.error());
        }
        if (!value) {
            return std::unexpected(EBADMSG);
        }
        return *value;
    }

    // Any data message is accepted and ignored; only the ack or the error decides the result.
    static SysResult change(netlink::RouteChange kind, const RouteRow& row) {
        return netlink_transact(netlink::route_change_request(kind, row, next_sequence()),
                                [](std::span<const char>) { return true; });
    }
};

}  // namespace

std::shared_ptr<RouteSystem> make_netlink_route_system() {
    return std::make_shared<NetlinkRouteSystem>();
}

}  // namespace zolve::platform_linux
