/*
 * An IPv4 address with a port, comparable and hashable for use as an unordered-map key.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zolve/base/text.hpp"

namespace zolve::tunnel_stand_in {

// An IPv4 address with a port.
struct Endpoint {
    text::Ipv4Address address;
    std::uint16_t port = 0;

    std::string to_string() const { return address.to_string() + ":" + std::to_string(port); }

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct EndpointHash {
    std::size_t operator()(const Endpoint& endpoint) const {
        // The address sits above the 16-bit port, so distinct endpoints give distinct 48-bit keys
        // before hashing.
        return std::hash<std::uint64_t>{}((std::uint64_t{endpoint.address.to_u32()} << 16) |
                                          endpoint.port);
    }
};

}  // namespace zolve::tunnel_stand_in
