#pragma once

#include <cstdint>

namespace zolve::service::host {

// What ends or interrupts a session. A closed queue counts as StopService.
enum class StopSignal : std::uint8_t {
    // A user's session ended: only the tunnel stops.
    UserSessionEnded = 0,
    StopService = 1,
};

}  // namespace zolve::service::host
