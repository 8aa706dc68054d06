#pragma once

// The stand-in's SOCKS5 client: a CONNECT for each TCP connection of the
// adapter, a UDP ASSOCIATE for each UDP source port.

#include <chrono>

#include "zolve/base/result.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"
#include "zolve/tunnel_stand_in/socket_io.hpp"

namespace zolve::tunnel_stand_in {

// A TCP connection through `server` to `destination`, ready to carry bytes.
Result<UniqueFd> socks5_connect(const Endpoint& server, const Endpoint& destination,
                                std::chrono::milliseconds timeout);

struct UdpAssociation {
    UniqueFd control;    // the association lasts as long as this connection
    UniqueFd datagrams;  // a UDP socket connected to the relay
};

Result<UdpAssociation> socks5_udp_associate(const Endpoint& server,
                                            std::chrono::milliseconds timeout);

}  // namespace zolve::tunnel_stand_in
