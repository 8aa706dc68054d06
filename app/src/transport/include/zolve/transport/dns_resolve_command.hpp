#pragma once

#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/dns/query_waves.hpp"

namespace zolve::transport {

struct DnsResolveArgs {
    std::string hostname;     // used unchanged, but for an internationalised name's ASCII form
    std::string record_type;  // "A", "AAAA", "CNAME" or "TXT", any ASCII case
    std::vector<std::string> servers;
};

// The body of the `dns_resolve` command: the records of one name from the
// given servers, run through the waves with the resolver's tuning but never
// its servers, cache or shared lookups; the resolver is left unchanged.
async::Awaitable<Result<std::vector<std::string>>> dns_resolve(dns::DohResolver resolver,
                                                               dns::WaveContext context,
                                                               DnsResolveArgs args);

}  // namespace zolve::transport
