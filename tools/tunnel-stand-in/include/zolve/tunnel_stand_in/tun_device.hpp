#pragma once

// TUN devices and the interface settings the stand-in needs, through the
// classic interface ioctls. Every call works in the calling thread's network
// namespace.

#include <cstdint>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

using platform_linux::UniqueFd;

// A TUN device without packet information: each read and write is one IP
// packet. It is not persistent, so it vanishes when the descriptor closes,
// however the program ends.
Result<UniqueFd> open_tun(std::string_view name);

struct InterfaceSetup {
    std::string name;
    std::uint32_t mtu = 0;
    text::Ipv4Address address;
    int prefix_length = 32;
    bool up = true;
};

Result<void> configure_interface(const InterfaceSetup& setup);

// Brings an interface up without touching anything else (loopback).
Result<void> bring_up(std::string_view name);

// A default route through a point-to-point device.
Result<void> add_default_route(std::string_view device);

}  // namespace zolve::tunnel_stand_in
