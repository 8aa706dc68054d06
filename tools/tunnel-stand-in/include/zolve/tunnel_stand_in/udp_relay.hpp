#pragma once

// The adapter's UDP traffic, carried in user space: each source address and
// port of the adapter gets one SOCKS5 UDP association (made on first use, on
// a thread of its own), its datagrams go to the relay with their destination,
// and the relay's answers come back into the adapter as UDP packets from the
// address that answered. An association ends when its control connection
// closes, after a time without traffic, or when a new source needs its place
// (the least recently used goes). Safe to use from several threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "zolve/tunnel_stand_in/endpoint.hpp"
#include "zolve/tunnel_stand_in/ipv4_packet.hpp"

namespace zolve::tunnel_stand_in {

struct UdpRelaySettings {
    Endpoint socks_server;
    int adapter = -1;  // where answers are written, one packet per write
    std::chrono::milliseconds associate_timeout{10'000};
    std::chrono::milliseconds idle_timeout{60'000};
    // Associations kept at once. Each has a thread and two sockets, and every
    // DNS query of the system's resolver comes from a port of its own. The
    // threads of those that had to make room end within a poll interval, so
    // at most twice this many run; a source beyond that loses its datagram.
    std::size_t max_associations = 64;
};

class UdpRelay {
  public:
    explicit UdpRelay(UdpRelaySettings settings);
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Must outlive every association it starts: the stand-in keeps it until
    // the program ends.
    void carry(const UdpDatagram& datagram);

  private:
    struct Association;
    void run_association(const std::shared_ptr<Association>& association);
    void forget(const Endpoint& client, const Association* association);

    // Ends the least recently used association and forgets it. The caller
    // holds mutex_.
    void end_least_recently_used_locked();

    const UdpRelaySettings settings_;
    std::atomic<std::size_t> threads_{0};
    std::mutex mutex_;
    std::unordered_map<Endpoint, std::shared_ptr<Association>, EndpointHash> associations_;
};

}  // namespace zolve::tunnel_stand_in
