/*
 * Carries packets between a TUN adapter and a private network stack, and turns each new outbound
 * TCP connection into a SOCKS5 CONNECT before the stack may answer it. One thread reads the
 * adapter: it hands UDP to udp_, sends a bare SYN through the flow table and writes all other TCP
 * to the stack. A second thread copies the stack's IPv4 packets back to the adapter. A third
 * accepts the stack's connections and relays each to the SOCKS socket made for it. A SYN is held
 * until its SOCKS connection succeeds and is then released to the stack, whose accepted connection
 * claims that socket by client and destination.
 */
#include "zolve/tunnel_stand_in/tunnel_carrier.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "zolve/tunnel_stand_in/log.hpp"
#include "zolve/tunnel_stand_in/socket_io.hpp"
#include "zolve/tunnel_stand_in/socks5_client.hpp"
#include "zolve/tunnel_stand_in/stream_relay.hpp"

namespace zolve::tunnel_stand_in {

namespace {

constexpr std::size_t kMaxFlows = 4096;
constexpr auto kUnclaimedLifetime = std::chrono::seconds(30);
constexpr std::size_t kMaxPacketSize = 65535;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// The (void)! discards write's result even where it is marked warn_unused_result.
void write_packet(int device, std::span<const std::uint8_t> packet) {
    // A full queue or a vanished device loses the packet, as a link would.
    (void)!::write(device, packet.data(), packet.size());
}

// Runs `work` on a detached thread; false when no thread could be made.
template <typename Work>
bool run_detached(Work&& work) {
    try {
        // Detached threads are never joined, so whatever the work captures must outlive them.
        std::thread(std::forward<Work>(work)).detach();
        return true;
    } catch (const std::system_error& error) {
        log_line("cannot start a thread: {}", error.what());
        return false;
    }
}

// Hands each packet to `on_packet` until a read fails, which it logs.
template <typename OnPacket>
void read_packets(int device, std::string_view what, OnPacket&& on_packet) {
    // 65535 is the largest total length an IPv4 packet can have.
    std::vector<std::uint8_t> buffer(kMaxPacketSize);
    for (;;) {
        const ssize_t got = ::read(device, buffer.data(), buffer.size());
        if (got > 0) {
            on_packet(std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(got)));
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
            // After the device is deleted reads fail at once (EBADFD): stop,
            // or the loop would spin.
            log_line("reading {} failed, carrying stops: {}", what, system_failure("read"));
            return;
        }
    }
}

}  // namespace

Result<std::unique_ptr<TunnelCarrier>> TunnelCarrier::start(int adapter, PrivateStack stack,
                                                            CarrierSettings settings) {
    std::unique_ptr<TunnelCarrier> carrier(
        new TunnelCarrier(adapter, std::move(stack), std::move(settings)));
    TunnelCarrier* self = carrier.get();
    // The starts short-circuit: once one fails, the threads after it are never started.
    if (!run_detached([self] { self->carry_outbound(); }) ||
        !run_detached([self] { self->carry_inbound(); }) ||
        !run_detached([self] { self->accept_connections(); })) {
        // Threads already running use the carrier: it must stay.
        (void)carrier.release();
        return fail("cannot start the carrier's threads");
    }
    return carrier;
}

TunnelCarrier::TunnelCarrier(int adapter, PrivateStack stack, CarrierSettings settings)
    : adapter_(adapter),
      stack_(std::move(stack)),
      settings_(std::move(settings)),
      flows_(kMaxFlows, kUnclaimedLifetime),
      udp_(UdpRelaySettings{.socks_server = settings_.socks_server, .adapter = adapter}) {}

void TunnelCarrier::carry_outbound() {
    read_packets(adapter_, "adapter " + settings_.adapter_name,
                 [this](std::span<const std::uint8_t> bytes) {
                     const auto packet = parse_ipv4(bytes);
                     if (!packet) {
                         return;
                     }
                     // UDP is matched first: with carry_udp off, datagrams are dropped rather than
                     // sent to the stack.
                     if (const auto datagram = parse_udp(*packet)) {
                         if (settings_.carry_udp) {
                             udp_.carry(*datagram);
                         }
                         return;
                     }
                     const auto segment = parse_tcp(*packet);
                     if (!segment) {
                         return;
                     }
                     // Only a pure SYN, without ACK, can open a flow; every other segment goes
                     // straight to the private stack.
                     if (segment->syn && !segment->ack) {
                         on_syn(*segment, bytes);
                     } else {
                         write_packet(stack_.carrier.get(), bytes);
                     }
                 });
}

void TunnelCarrier::carry_inbound() {
    read_packets(stack_.carrier.get(), "the private stack", [this](auto bytes) {
        // The private stack's own IPv6 chatter (router solicitations) stays there.
        if (parse_ipv4(bytes)) {
            write_packet(adapter_, bytes);
        }
    });
}

void TunnelCarrier::on_syn(const TcpSegment& syn, std::span<const std::uint8_t> packet) {
    const FlowKey key{syn.source, syn.destination};
    switch (flows_.on_syn(key, packet, TcpFlows::Clock::now())) {
        case SynAction::kConnect:
            // The SOCKS connect runs on its own thread so that a slow proxy cannot stall reading
            // the adapter. key and syn are captured by value because the segment belongs to the
            // reading loop.
            if (!run_detached([this, key, syn] { connect_flow(key, syn); })) {
                // Removing the entry lets a retransmitted SYN try again, and the reset stops the
                // client from waiting for a SYN-ACK.
                flows_.on_failed(key);
                write_packet(adapter_, build_tcp_reset_for(syn));
            }
            return;
        case SynAction::kForward:
            write_packet(stack_.carrier.get(), packet);
            return;
        case SynAction::kRefuse:
            log_line("tcp {} -> {}: refused, {} connections are open", syn.source.to_string(),
                     syn.destination.to_string(), kMaxFlows);
            write_packet(adapter_, build_tcp_reset_for(syn));
            return;
        // The connect is still running and the first SYN is already held, so this retransmission
        // is not needed.
        case SynAction::kDrop:
            return;
    }
}

void TunnelCarrier::connect_flow(const FlowKey& key, const TcpSegment& syn) {
    auto socks = socks5_connect(settings_.socks_server, key.destination, settings_.connect_timeout);
    if (socks) {
        // If the flow has left the table, on_connected drops the socket it was given and returns
        // an empty vector, so nothing is written.
        const auto held = flows_.on_connected(key, std::move(*socks), TcpFlows::Clock::now());
        if (!held.empty()) {
            write_packet(stack_.carrier.get(), held);
        }
        return;
    }
    log_line("tcp {} -> {}: refused, SOCKS5 CONNECT through {} failed: {}",
             key.client.to_string(), key.destination.to_string(),
             settings_.socks_server.to_string(), socks.error());
    flows_.on_failed(key);
    write_packet(adapter_, build_tcp_reset_for(syn));
}

void TunnelCarrier::accept_connections() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The accepted socket is made non-blocking because relay_streams' loop treats EAGAIN as a
        // call to wait for the next poll.
        UniqueFd accepted(::accept4(stack_.listener.get(), reinterpret_cast<sockaddr*>(&peer),
                                    &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (accepted.valid()) {
            relay_accepted(std::move(accepted));
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(kAcceptRetryPause);
        } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            log_line("accepting connections failed, TCP carrying stops: {}",
                     system_failure("accept4"));
            return;
        }
    }
}

void TunnelCarrier::relay_accepted(UniqueFd accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        close_with_reset(accepted);
        return;
    }
    // The key must match the one on_syn built from the SYN: the client's address and the
    // destination it dialed.
    const auto destination = original_destination(accepted.get());
    if (!destination) {
        log_line("tcp {}: {}", from_sockaddr(peer).to_string(), destination.error());
        close_with_reset(accepted);
        return;
    }
    const FlowKey key{from_sockaddr(peer), *destination};
    auto socks = flows_.claim(key);
    if (!socks) {
        // Not a connection whose SOCKS side was made: nothing may answer it.
        close_with_reset(accepted);
        return;
    }
    // The pair is shared, not moved into the lambda, so that if no thread starts both sockets are
    // still here to reset.
    auto shared = std::make_shared<std::pair<UniqueFd, UniqueFd>>(std::move(accepted),
                                                                  std::move(*socks));
    if (!run_detached([this, key, shared] {
            relay_streams(std::move(shared->first), std::move(shared->second));
            // Erasing the claimed entry after the relay ends frees a place in the table for new
            // flows.
            flows_.on_closed(key);
        })) {
        close_with_reset(shared->first);
        close_with_reset(shared->second);
        flows_.on_closed(key);
    }
}

Result<void> start_dropping_everything(int adapter) {
    // Reads the adapter on a detached thread and discards every packet, until a read fails.
    if (!run_detached([adapter] { read_packets(adapter, "the adapter", [](auto) {}); })) {
        return fail("cannot start the thread that drops the adapter's packets");
    }
    return ok();
}

}  // namespace zolve::tunnel_stand_in
