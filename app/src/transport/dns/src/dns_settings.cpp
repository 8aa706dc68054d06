/*
 * Turns a parsed DnsConfig into the resolver's working settings and installs them on a target,
 * together with the cache capacity. Invalid server entries are reported and dropped during
 * conversion, and applying refuses a config that is left with no server.
 */
#include "zolve/dns/dns_settings.hpp"

#include <limits>

#include "zolve/dns/server_spec.hpp"

namespace zolve::dns {

std::size_t cache_capacity_of(const DnsConfig& config) {
    // A size of 0 still gives a one-entry cache, and a value beyond size_t is clamped to its
    // maximum.
    if (config.max_cache_size == 0) {
        return 1;
    }
    if (config.max_cache_size > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(config.max_cache_size);
}

ResolverSettings convert_dns_config(const DnsConfig& config, std::ostream& diagnostics) {
    auto servers = std::make_shared<std::vector<DnsServer>>();
    servers->reserve(config.servers.size());
    for (const auto& entry : config.servers) {
        if (auto server = parse_configured_server(entry, diagnostics)) {
            servers->push_back(std::move(*server));
        }
    }
    ResolverSettings settings;
    // Whole seconds plus the remainder, so that huge values saturate instead
    // of overflowing the nanosecond count.
    const std::uint64_t seconds = config.happy_eyeball_timeout_ms / 1000;
    const std::uint64_t rest_ns = (config.happy_eyeball_timeout_ms % 1000) * 1'000'000;
    // This is one second below the largest whole-second count, so the seconds plus a sub-second
    // remainder always fit. For example, 1500 ms gives 1 s + 500000000 ns, while larger values
    // become nanoseconds::max().
    constexpr auto kMaxSeconds =
        static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000 - 1);
    settings.happy_eyeballs =
        seconds >= kMaxSeconds ? std::chrono::nanoseconds::max()
                               : std::chrono::seconds(static_cast<std::int64_t>(seconds)) +
                                     std::chrono::nanoseconds(static_cast<std::int64_t>(rest_ns));
    settings.parallel_workers = config.parallel_workers;
    settings.retry = config.retry;
    settings.servers = std::move(servers);
    settings.enable_ipv6 = config.enable_ipv6;
    settings.cache_mode = config.cache_mode;
    return settings;
}

Result<void> apply_dns_config(SettingsTarget& target, const DnsConfig& config,
                              std::ostream& diagnostics) {
    ResolverSettings settings = convert_dns_config(config, diagnostics);
    // The check runs on the converted list, so a config whose entries all failed to parse is
    // refused and the target keeps its settings.
    if (settings.servers->empty()) {
        return fail("no valid DNS server in the configuration");
    }
    target.replace_settings(std::move(settings), cache_capacity_of(config));
    return ok();
}

}  // namespace zolve::dns
