#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "in_flight_lookup.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/answer_cache.hpp"
#include "zolve/dns/dns_upstream.hpp"
#include "zolve/dns/lookup_key.hpp"
#include "zolve/dns/resolver_settings.hpp"

namespace zolve::dns::detail {

// Everything a DohResolver handle shares. The two locks are never held
// together, and nothing is awaited while either is held.
struct ResolverState {
    ResolverState(std::shared_ptr<DnsUpstream> upstream_in,
                  std::shared_ptr<time::TimeSource> time_in, ResolverSettings settings_in,
                  std::size_t cache_capacity)
        : upstream(std::move(upstream_in)),
          time(std::move(time_in)),
          settings(std::move(settings_in)),
          cache(cache_capacity) {}

    ResolverSettings copy_settings() const {
        std::lock_guard lock(settings_mutex);
        return settings;
    }

    const std::shared_ptr<DnsUpstream> upstream;
    const std::shared_ptr<time::TimeSource> time;

    mutable std::mutex settings_mutex;  // guards `settings` and `cache`
    ResolverSettings settings;
    AnswerCache cache;

    std::mutex in_flight_mutex;  // guards `in_flight`
    std::unordered_map<LookupKey, std::shared_ptr<InFlightLookup>, LookupKeyHash> in_flight;
};

}  // namespace zolve::dns::detail
