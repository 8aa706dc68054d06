/*
 * Speaks the client side of SOCKS5 without authentication over the socket helpers. socks5_connect
 * returns a TCP connection that carries the stream after a CONNECT, and socks5_udp_associate
 * returns a control connection plus a UDP socket connected to the server's relay. Both share
 * exchange for greeting, method choice, request and reply, and one deadline covers connecting and
 * the whole handshake.
 */
#include "zolve/tunnel_stand_in/socks5_client.hpp"

#include <sys/socket.h>

#include <array>
#include <vector>

#include "zolve/tunnel_stand_in/socks5_messages.hpp"

namespace zolve::tunnel_stand_in {

namespace {

// Greets the server on a new connection and sends one request; the bound
// address of its reply.
Result<std::optional<Endpoint>> exchange(int fd, std::uint8_t command, const Endpoint& endpoint,
                                         Deadline deadline) {
    // Each step runs only if the previous one succeeded, so the first error is the one returned.
    auto sent = write_all(fd, socks5_greeting(), deadline);
    std::array<std::uint8_t, 2> choice{};
    if (sent) {
        sent = read_exact(fd, choice, deadline);
    }
    if (sent) {
        sent = check_socks5_method_choice(choice);
    }
    if (sent) {
        sent = write_all(fd, socks5_request(command, endpoint), deadline);
    }
    // The first five bytes hold the address type and, for a domain, its length; together they
    // decide how much more to read.
    std::vector<std::uint8_t> reply(5);
    if (sent) {
        sent = read_exact(fd, reply, deadline);
    }
    if (!sent) {
        return fail(std::move(sent.error()));
    }
    // A refusal may come with a short address; its code is all that matters.
    if (reply[1] != 0) {
        return parse_socks5_reply(reply);
    }
    auto size = socks5_reply_size(std::span(reply).first<5>());
    if (!size) {
        return fail(std::move(size.error()));
    }
    // An IPv4 reply is 10 bytes, so 5 more are read.
    reply.resize(*size);
    auto rest = read_exact(fd, std::span(reply).subspan(5), deadline);
    if (!rest) {
        return fail(std::move(rest.error()));
    }
    return parse_socks5_reply(reply);
}

}  // namespace

Result<UniqueFd> socks5_connect(const Endpoint& server, const Endpoint& destination,
                                std::chrono::milliseconds timeout) {
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    auto socket = connect_socket(SOCK_STREAM, server, deadline);
    if (!socket) {
        return fail(std::move(socket.error()));
    }
    // The bound address is not needed for a stream.
    auto bound = exchange(socket->get(), kSocksCommandConnect, destination, deadline);
    if (!bound) {
        return fail(std::move(bound.error()));
    }
    return std::move(*socket);
}

Result<UdpAssociation> socks5_udp_associate(const Endpoint& server,
                                            std::chrono::milliseconds timeout) {
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    auto control = connect_socket(SOCK_STREAM, server, deadline);
    if (!control) {
        return fail(std::move(control.error()));
    }
    // The address the datagrams will come from is not known yet: all zeros.
    auto bound = exchange(control->get(), kSocksCommandUdpAssociate, Endpoint{}, deadline);
    if (!bound) {
        return fail(std::move(bound.error()));
    }
    if (!bound->has_value()) {
        return fail("the SOCKS server's UDP relay is not an IPv4 address");
    }
    Endpoint relay = **bound;
    // "Any address" means the server's own address.
    if (relay.address == text::Ipv4Address{}) {
        relay.address = server.address;
    }
    // Connecting fixes the relay as peer, so send and recv need no address and the kernel passes
    // on only datagrams from the relay.
    auto datagrams = connect_socket(SOCK_DGRAM, relay, deadline);
    if (!datagrams) {
        return fail(std::move(datagrams.error()));
    }
    // A SOCKS5 association lasts only while its control connection is open, so both sockets are
    // returned together.
    return UdpAssociation{std::move(*control), std::move(*datagrams)};
}

}  // namespace zolve::tunnel_stand_in
