#pragma once

#include <memory>

#include "zolve/base/result.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform_linux {

// The system resolver's per-interface DNS server and its cache. Blocking calls.
class DnsSettings {
  public:
    virtual ~DnsSettings() = default;

    // Makes `server` the interface's only DNS server, and the interface the
    // one that answers every name.
    virtual Result<void> set_server(platform::InterfaceIndex index,
                                    platform::Ipv4Address server) = 0;
    virtual Result<void> flush_cache() = 0;
};

// systemd-resolved over the system bus where it runs. Where it does not, each
// call does nothing and leaves one log line: without it there is no
// per-interface DNS setting and no cache to flush.
std::shared_ptr<DnsSettings> make_system_dns_settings();

}  // namespace zolve::platform_linux
