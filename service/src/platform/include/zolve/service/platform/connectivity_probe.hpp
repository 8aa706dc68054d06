#pragma once

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform {

// One check that traffic gets through the tunnel.
class ConnectivityProbe {
  public:
    virtual ~ConnectivityProbe() = default;

    // True when traffic got through within `timeout`.
    virtual async::Awaitable<bool> probe(InterfaceIndex tunnel_interface,
                                         time::Duration timeout) = 0;
};

}  // namespace zolve::platform
