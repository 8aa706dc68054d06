#pragma once

// Reading one protocol line's text. Keys may come in any order and unknown
// keys are skipped; a missing or duplicated field, a wrong JSON type, an
// integer out of its exact range or an unknown tag refuses the whole line.
// The fault descriptions name fields and positions but never quote the text,
// which may hold the user's server credentials.

#include <cstdint>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/protocol/envelope.hpp"
#include "zolve/protocol/server_message.hpp"

namespace zolve::protocol {

// Service side: an Envelope whose body is a Request.
Result<RequestEnvelope> parse_request_envelope(std::string_view text);

// Desktop side: one ServerMessage.
Result<ServerMessage> parse_server_message(std::string_view text);

// The id to answer an unreadable line with: the value of the top-level `id`
// when the text is a JSON object holding exactly one `id` that is a
// non-negative integer in range, otherwise 0.
std::uint64_t answer_id_of(std::string_view text);

}  // namespace zolve::protocol
