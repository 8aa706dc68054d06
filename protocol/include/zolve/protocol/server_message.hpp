#pragma once

#include <variant>

#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/event.hpp"

namespace zolve::protocol {

// One line from the service: `kind` "response" (an answer with its id) or
// "event" (no id).
using ServerMessage = std::variant<ResponseEnvelope, Event>;

}  // namespace zolve::protocol
