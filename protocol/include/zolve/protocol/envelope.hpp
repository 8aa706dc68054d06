#pragma once

#include <cstdint>

#include "zolve/protocol/request.hpp"
#include "zolve/protocol/response.hpp"

namespace zolve::protocol {

// A request or a response with its number. The desktop program numbers its
// requests; the service echoes the number in the answer.
template <typename Body>
struct Envelope {
    std::uint64_t id = 0;
    Body body;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

using RequestEnvelope = Envelope<Request>;
using ResponseEnvelope = Envelope<Response>;

}  // namespace zolve::protocol
