#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zolve/base/text.hpp"
#include "zolve/protocol/vpn_status.hpp"

namespace zolve::protocol {

// The service's answer to one request, one alternative per `type`.
namespace response {

struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
};
struct Status {
    VpnStatus status = VpnStatus::Disconnected;
    friend bool operator==(const Status&, const Status&) = default;
};
struct Ping {
    // Round-trip time; none when the echo got no answer.
    std::optional<double> latency_ms;
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct PhysicalAddress {
    // Source address of the physical route; none when there is no such route.
    std::optional<text::Ipv4Address> ip;
    friend bool operator==(const PhysicalAddress&, const PhysicalAddress&) = default;
};
// A failed request: a message only, never a code or a severity.
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace response

using Response = std::variant<response::Ok, response::Status, response::Ping,
                              response::PhysicalAddress, response::Error>;

std::string_view type_name(const Response& response);

}  // namespace zolve::protocol
