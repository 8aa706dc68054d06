#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/testing/scripted_upstream.hpp"

namespace zolve::testing {

// Resolver settings naming one plain DNS server, 192.0.2.1 (a documentation
// address: the scripted upstream answers for it, nothing listens there).
inline dns::ResolverSettings scripted_server_settings() {
    dns::ResolverSettings settings;
    settings.servers = std::make_shared<const std::vector<dns::DnsServer>>(
        std::vector<dns::DnsServer>{*dns::parse_server_spec("192.0.2.1")});
    return settings;
}

// The desktop resolver answering from `upstream`'s script, on real time.
inline dns::DohResolver scripted_resolver(std::shared_ptr<ScriptedUpstream> upstream) {
    return dns::DohResolver(std::move(upstream), time::real_time(), scripted_server_settings());
}

}  // namespace zolve::testing
