#pragma once

#include <memory>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/network/resolv_conf.hpp"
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
    // Takes back what set_server changed.
    virtual Result<void> restore(platform::InterfaceIndex index) = 0;
    virtual Result<void> flush_cache() = 0;
};

// systemd-resolved over the system bus where it runs. Where it does not, the
// system's resolver configuration file is pointed at the server instead
// (resolv_conf.hpp), and there is no cache to flush.
std::shared_ptr<DnsSettings> make_system_dns_settings(ResolvConfFiles files = {});

// For the service's start-up, before it serves: puts back the resolver
// configuration that a run ended while connected (killed, or the machine's
// power cut short of a reboot) left pointed at the tunnel, and removes the
// half-written copies of the original such a run left. True when there was
// one to put back.
Result<bool> restore_dns_left_by_ended_run(const ResolvConfFiles& files = {});

}  // namespace zolve::platform_linux
