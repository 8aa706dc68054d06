#pragma once

#include <expected>
#include <string_view>

#include "zolve/protocol/response.hpp"

namespace zolve::vpn {

// Why a request to the service produced no answer.
enum class ServiceError {
    Closed,       // the connection had ended, ended while waiting, or lost its writer
    TimedOut,     // no answer within the request's time-out
    Unavailable,  // no usable connection could be opened
};

// "Closed", "TimedOut" or "Unavailable".
std::string_view name_of(ServiceError error);

// The service's answer to one request, or why there is none. An `error`
// answer is a normal Response.
using ServiceReply = std::expected<protocol::Response, ServiceError>;

// A readable rendering for log lines: the answer's type and its values, or
// the error's name.
std::string describe(const protocol::Response& response);
std::string describe(const ServiceReply& reply);

}  // namespace zolve::vpn
