#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "zolve/dns/dns_server.hpp"

namespace zolve::dns {

// The resolver's working settings. Copied by every lookup when it starts; the
// server list is immutable and shared by those copies.
struct ResolverSettings {
    std::chrono::nanoseconds happy_eyeballs{std::chrono::milliseconds(500)};
    std::uint64_t parallel_workers = 4;  // 0 acts as 1
    std::uint32_t retry = 1;             // 0 acts as 1
    std::shared_ptr<const std::vector<DnsServer>> servers =
        std::make_shared<const std::vector<DnsServer>>();
    bool enable_ipv6 = true;
    std::uint8_t cache_mode = 0;  // a CachingMode number
};

}  // namespace zolve::dns
