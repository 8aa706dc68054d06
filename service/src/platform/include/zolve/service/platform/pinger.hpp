#pragma once

#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform {

// One ICMP echo.
class Pinger {
  public:
    virtual ~Pinger() = default;

    // Latency in milliseconds; none on any failure (including a host that is
    // not dotted IPv4). Without a source the pinger picks its own.
    virtual async::Awaitable<std::optional<double>> ping(std::string host, time::Duration timeout,
                                                         std::optional<Ipv4Address> source) = 0;
};

}  // namespace zolve::platform
