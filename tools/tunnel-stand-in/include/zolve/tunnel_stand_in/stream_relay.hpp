#pragma once

#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::tunnel_stand_in {

using platform_linux::UniqueFd;

// Copies bytes both ways between two connected, non-blocking TCP sockets
// until both directions have ended. An end of stream on one side is passed on
// as a half close; an error on either side resets both, so that neither
// client sees a clean end that did not happen. Blocks the calling thread.
void relay_streams(UniqueFd first, UniqueFd second);

}  // namespace zolve::tunnel_stand_in
