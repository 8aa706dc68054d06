#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zolve/service/platform/network_ops.hpp"
#include "zolve/service/platform/pinger.hpp"

namespace zolve::platform_linux {

// One ICMP echo from a chosen source address and the device that holds it, on
// the blocking pool. Uses a datagram ICMP socket where the system allows it
// (net.ipv4.ping_group_range), a raw one otherwise (needs root).
class IcmpPinger final : public platform::Pinger {
  public:
    explicit IcmpPinger(std::shared_ptr<platform::NetworkOps> network);

    async::Awaitable<std::optional<double>> ping(
        std::string host, time::Duration timeout,
        std::optional<platform::Ipv4Address> source) override;

  private:
    std::shared_ptr<platform::NetworkOps> network_;
};

}  // namespace zolve::platform_linux
