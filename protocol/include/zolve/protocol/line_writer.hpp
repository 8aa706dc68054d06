#pragma once

// The exact lines both programs put on the pipe: one compact JSON object,
// keys in a fixed order, then exactly one line feed.

#include <cstdint>
#include <string>

#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/server_message.hpp"

namespace zolve::protocol {

// Desktop side: {"id":N,"body":{"type":...}} and "\n".
std::string write_request_line(const RequestEnvelope& envelope);

// Service side: {"kind":"response","data":{"id":N,"body":{...}}} or
// {"kind":"event","data":{...}}, and "\n".
std::string write_server_message_line(const ServerMessage& message);
std::string write_response_line(const ResponseEnvelope& envelope);
std::string write_event_line(const Event& event);

}  // namespace zolve::protocol
