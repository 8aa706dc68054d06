#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zolve::protocol {

// What the desktop program asks of the service, one alternative per `type`.
namespace request {

struct SaveConfig {
    std::string config_json;
    friend bool operator==(const SaveConfig&, const SaveConfig&) = default;
};
struct DeleteConfig {
    friend bool operator==(const DeleteConfig&, const DeleteConfig&) = default;
};
struct SetSessionExpiry {
    // Milliseconds since 1970-01-01 UTC.
    std::int64_t expires_at_ms = 0;
    friend bool operator==(const SetSessionExpiry&, const SetSessionExpiry&) = default;
};
struct ClearSessionExpiry {
    friend bool operator==(const ClearSessionExpiry&, const ClearSessionExpiry&) = default;
};
struct Start {
    friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
    friend bool operator==(const Stop&, const Stop&) = default;
};
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};
struct Ping {
    std::string host;
    std::uint64_t timeout_ms = 0;
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct PhysicalAddress {
    friend bool operator==(const PhysicalAddress&, const PhysicalAddress&) = default;
};

}  // namespace request

using Request = std::variant<request::SaveConfig, request::DeleteConfig, request::SetSessionExpiry,
                             request::ClearSessionExpiry, request::Start, request::Stop,
                             request::Status, request::Ping, request::PhysicalAddress>;

// The `type` tag of a request on the pipe, such as "saveConfig".
std::string_view type_name(const Request& request);

}  // namespace zolve::protocol
