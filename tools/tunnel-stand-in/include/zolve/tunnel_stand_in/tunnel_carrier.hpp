#pragma once

// Carries the adapter's traffic: its TCP through the private stack to one
// SOCKS5 CONNECT per connection, its UDP through SOCKS5 UDP associations.
// Everything that is neither (IPv6, ICMP, fragments) is dropped.
//
// Threads: one copies the adapter's packets into the private stack, one
// copies the stack's replies back, one accepts the redirected connections;
// each SOCKS5 connect, each relay of a connection and each UDP association
// has a short-lived thread of its own. All of them run until the program
// ends, so a carrier is never destroyed.

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "zolve/base/result.hpp"
#include "zolve/tunnel_stand_in/ipv4_packet.hpp"
#include "zolve/tunnel_stand_in/private_stack.hpp"
#include "zolve/tunnel_stand_in/tcp_flows.hpp"
#include "zolve/tunnel_stand_in/udp_relay.hpp"

namespace zolve::tunnel_stand_in {

struct CarrierSettings {
    std::string adapter_name;
    Endpoint socks_server;
    bool carry_udp = true;
    std::chrono::milliseconds connect_timeout{10'000};
};

class TunnelCarrier {
  public:
    // Starts carrying between `adapter` (a TUN descriptor the caller keeps
    // open) and a private stack.
    static Result<std::unique_ptr<TunnelCarrier>> start(int adapter, PrivateStack stack,
                                                        CarrierSettings settings);

  private:
    TunnelCarrier(int adapter, PrivateStack stack, CarrierSettings settings);

    void carry_outbound();
    void carry_inbound();
    void accept_connections();
    void on_syn(const TcpSegment& syn, std::span<const std::uint8_t> packet);
    void connect_flow(const FlowKey& key, const TcpSegment& syn);
    void relay_accepted(UniqueFd accepted);

    const int adapter_;
    const PrivateStack stack_;
    const CarrierSettings settings_;
    TcpFlows flows_;
    UdpRelay udp_;
};

// For the carry-nothing fault: reads the adapter and drops every packet, on a
// thread that runs until the program ends.
Result<void> start_dropping_everything(int adapter);

}  // namespace zolve::tunnel_stand_in
