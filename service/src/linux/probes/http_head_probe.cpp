/*
 * Checks that a tunnel carries traffic both ways by opening TCP connections, from a fixed source
 * address and bound to the tunnel interface, to each configured target in turn. Each connection
 * sends the configured request and waits for a single byte back. probe puts one deadline over the
 * whole sequence; try_targets stops at the first target that answers, and try_target returns why a
 * target failed. Sockets are made and bound by hand and then handed to asio, so the device and
 * source binding are in place before connect.
 */
#include "zolve/service/linux/probes/http_head_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "zolve/base/time/timeout.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::platform_linux {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The two overloads give errno values and asio error codes the same "function failed: text" shape.
std::string failed(std::string_view function, int error) {
    return fmt::format("{} failed: {}", function, std::strerror(error));
}

std::string failed(std::string_view function, const error_code& error) {
    return fmt::format("{} failed: {}", function, error.message());
}

// A non-blocking TCP socket, not inherited by children, bound to the source
// address and (when given) the device.
Result<UniqueFd> bound_socket(platform::InterfaceIndex device, platform::Ipv4Address source) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.valid()) {
        return fail(failed("socket", errno));
    }
    // An interface index of 0 means the socket is not bound to a device.
    if (device != 0 &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &device, sizeof device) != 0) {
        return fail(failed("setsockopt(SO_BINDTOIFINDEX)", errno));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // htonl puts the host-order address into network byte order.
    local.sin_addr.s_addr = htonl(source.to_u32());
    // sin_port stays zero, so the kernel picks an ephemeral local port.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail(failed("bind", errno));
    }
    return fd;
}

}  // namespace

HttpHeadProbe::HttpHeadProbe(std::shared_ptr<time::TimeSource> time, HttpHeadProbeSettings settings)
    : time_(std::move(time)), settings_(std::move(settings)) {}

async::Awaitable<bool> HttpHeadProbe::probe(platform::InterfaceIndex tunnel_interface,
                                            time::Duration timeout) {
    // The deadline is fixed once, so the timeout bounds all targets together, not each one.
    const time::Instant deadline = time_->now() + timeout;
    const std::optional<bool> answered =
        co_await time::timeout_at(*time_, deadline, try_targets(tunnel_interface));
    co_return answered.value_or(false);
}

async::Awaitable<bool> HttpHeadProbe::try_targets(platform::InterfaceIndex tunnel_interface) {
    // Targets are tried in the configured order; the reasons of failed targets are dropped here.
    for (const platform::SocketAddress& target : settings_.targets) {
        const Result<void> outcome = co_await try_target(tunnel_interface, target);
        if (outcome) {
            co_return true;
        }
    }
    co_return false;
}

async::Awaitable<Result<void>> HttpHeadProbe::try_target(platform::InterfaceIndex tunnel_interface,
                                                         platform::SocketAddress target) {
    // A fresh socket is made for each target, since a socket that tried to connect is not reused.
    Result<UniqueFd> fd = bound_socket(tunnel_interface, settings_.source);
    if (!fd) {
        co_return fail(std::move(fd.error()));
    }
    const async::Executor executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    error_code error;
    // release hands the descriptor to the asio socket, which then owns and closes it.
    socket.assign(asio::ip::tcp::v4(), fd->release(), error);
    if (error) {
        co_return fail(failed("assign", error));
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(target.address.to_u32()),
                                           target.port);
    // redirect_error stores a failure in error instead of throwing it.
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    // The stop check follows every await, so a requested stop ends the attempt before its result
    // is looked at.
    ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
    if (error) {
        co_return fail(failed("connect", error));
    }
    co_await asio::async_write(socket, asio::buffer(settings_.request),
                               asio::redirect_error(asio::use_awaitable, error));
    ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
    if (error) {
        co_return fail(failed("send", error));
    }
    // Any byte of answer proves traffic flows both ways; nothing of it is read.
    std::array<char, 1> byte{};
    // At most one byte is read.
    const std::size_t got = co_await socket.async_read_some(
        asio::buffer(byte), asio::redirect_error(asio::use_awaitable, error));
    ZOLVE_ASYNC_THROW_IF_STOP_REQUESTED();
    // End of stream, or a read of zero bytes, means the peer closed without sending anything,
    // which is not an answer.
    if (error == asio::error::eof || (!error && got == 0)) {
        co_return fail("recv failed: the connection was closed without an answer");
    }
    if (error) {
        co_return fail(failed("recv", error));
    }
    co_return ok();
}

}  // namespace zolve::platform_linux
