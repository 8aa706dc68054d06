#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/service/platform/connectivity_probe.hpp"
#include "zolve/service/platform/network_ops.hpp"

namespace zolve::platform_linux {

// The tunnel's own address (the tunnel program's configuration sets it).
inline constexpr platform::Ipv4Address kTunnelAddress{{198, 18, 0, 1}};
inline constexpr std::string_view kProbeRequest =
    "HEAD / HTTP/1.1\r\nHost: 1.1.1.1\r\nConnection: close\r\n\r\n";

struct HttpHeadProbeSettings {
    platform::Ipv4Address source = kTunnelAddress;
    // Tried in order until one answers.
    std::vector<platform::SocketAddress> targets{{{{1, 1, 1, 1}}, 80}, {{{1, 0, 0, 1}}, 80}};
    std::string request{kProbeRequest};
};

// Proves traffic flows through the tunnel: a tiny HTTP request sent from the
// tunnel's address and device, answered by any byte. On Linux the source
// address alone does not pick the interface, so the socket is also bound to
// the tunnel device.
class HttpHeadProbe final : public platform::ConnectivityProbe {
  public:
    explicit HttpHeadProbe(std::shared_ptr<time::TimeSource> time,
                           HttpHeadProbeSettings settings = {});

    // The time-out bounds all targets together.
    async::Awaitable<bool> probe(platform::InterfaceIndex tunnel_interface,
                                 time::Duration timeout) override;

    // One target, without a time-out; says why it gave no answer. Index 0
    // binds no device.
    async::Awaitable<Result<void>> try_target(platform::InterfaceIndex tunnel_interface,
                                              platform::SocketAddress target);

  private:
    async::Awaitable<bool> try_targets(platform::InterfaceIndex tunnel_interface);

    std::shared_ptr<time::TimeSource> time_;
    HttpHeadProbeSettings settings_;
};

}  // namespace zolve::platform_linux
