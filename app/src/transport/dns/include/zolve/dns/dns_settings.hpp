#pragma once

#include <cstddef>
#include <iostream>
#include <ostream>

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/resolver_settings.hpp"

namespace zolve::dns {

// The part of the resolver that new settings are applied to. Implementations
// replace the settings and set the cache capacity (evicting least recently used
// entries beyond it) in one step under their settings lock.
class SettingsTarget {
  public:
    virtual ~SettingsTarget() = default;
    virtual void replace_settings(ResolverSettings settings, std::size_t cache_capacity) = 0;
};

// The cache capacity a config asks for: `maxCacheSize`, 0 acting as 1.
std::size_t cache_capacity_of(const DnsConfig& config);

// Turns a config into working settings, dropping (and reporting) invalid
// server entries. Never fails; an empty server list is a valid result.
ResolverSettings convert_dns_config(const DnsConfig& config, std::ostream& diagnostics = std::cerr);

// Replaces the target's settings as a whole (absent keys take their defaults)
// and resizes its cache; refuses a config without a valid server, changing
// nothing.
Result<void> apply_dns_config(SettingsTarget& target, const DnsConfig& config,
                              std::ostream& diagnostics = std::cerr);

}  // namespace zolve::dns
