#pragma once

#include <string>
#include <vector>

#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/dns_server.hpp"
#include "zolve/dns/lookup_key.hpp"
#include "zolve/dns/lru_cache.hpp"

namespace zolve::dns {

// The resolver's cache starts with room for this many answers.
inline constexpr std::size_t kDefaultCacheCapacity = 512;

// One remembered answer: its record texts in answer order, for A and AAAA
// the same records already read as addresses (so that a cached resolve only
// copies them), and the monotonic instant it stops being fresh.
struct CachedAnswer {
    std::vector<std::string> records;
    std::vector<IpAddress> addresses;
    time::Instant expires_at{};

    bool is_fresh(time::Instant now) const { return now < expires_at; }
};

using AnswerCache = LruCache<LookupKey, CachedAnswer, LookupKeyHash>;

}  // namespace zolve::dns
