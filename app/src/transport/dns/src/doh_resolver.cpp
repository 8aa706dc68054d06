/*
 * Resolves host names through DNS upstreams with a shared answer cache. resolve() returns an IP
 * literal as it is; otherwise it tries the ASCII form against fresh cached A/AAAA answers under
 * one lock, and only then runs the A and AAAA lookups concurrently. Each lookup follows the
 * caching mode: bypass queries through run_waves directly, while the other modes read the cache
 * and fall back to detail::shared_lookup. Settings live in the shared ResolverState under
 * settings_mutex and are copied at the start of each call, so replace_settings affects only later
 * calls.
 */
#include "zolve/dns/doh_resolver.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "resolver_state.hpp"
#include "shared_lookup.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/dns/caching_mode.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/dns/query_waves.hpp"
#include "zolve/transfer/ascii_host.hpp"

namespace zolve::dns {
namespace {

using detail::LookupResult;
using detail::ResolverState;

// A URL host may come with the brackets of an IPv6 literal.
std::string_view without_brackets(std::string_view host) {
    // Strips every leading and trailing bracket: "[::1]" gives "::1", and a host made only of
    // brackets gives an empty view.
    const auto first = host.find_first_not_of("[]");
    if (first == std::string_view::npos) {
        return {};
    }
    return host.substr(first, host.find_last_not_of("[]") - first + 1);
}

async::Awaitable<LookupResult> lookup_with(std::shared_ptr<ResolverState> state,
                                           ResolverSettings settings, std::string name,
                                           RecordType type) {
    // Queries and cache entries carry a name's ASCII form.
    auto ascii = transfer::ascii_host_name(name);
    if (!ascii) {
        co_return fail(std::move(ascii.error()));
    }
    LookupKey key = make_lookup_key(*ascii, type);
    const CachingMode mode = caching_mode_from(settings.cache_mode);
    // Bypass never reads the cache here and queries the upstream directly through the waves.
    if (mode == CachingMode::Bypass) {
        // Named, not a temporary: GCC 12 destroys some temporaries of a
        // co_await expression twice.
        WaveContext context{state->upstream, state->time};
        auto answer =
            co_await run_waves(std::move(context), std::move(settings), std::move(key.name), type);
        if (!answer) {
            co_return fail(std::move(answer.error()));
        }
        co_return std::move(answer->records);
    }

    // The entry is copied under the lock so that no lock is held across the awaits below.
    std::optional<CachedAnswer> cached;
    {
        std::lock_guard lock(state->settings_mutex);
        if (const CachedAnswer* found = state->cache.get(key)) {
            cached = *found;
        }
    }
    if (!cached) {
        co_return co_await detail::shared_lookup(state, std::move(key), std::move(settings));
    }
    if (cached->is_fresh(state->time->now())) {
        co_return std::move(cached->records);
    }

    // Only a stale entry reaches this point. StaleWhileRevalidate answers with it at once and
    // refreshes in the background, while StaleIfError waits for a new lookup and falls back to the
    // stale records only when that lookup fails.
    switch (mode) {
        case CachingMode::StaleWhileRevalidate: {
            const async::Executor executor = co_await boost::asio::this_coro::executor;
            detail::refresh_in_background(state, key, settings, executor);
            co_return std::move(cached->records);
        }
        case CachingMode::StaleIfError: {
            auto fresh = co_await detail::shared_lookup(state, std::move(key), std::move(settings));
            if (fresh) {
                co_return fresh;
            }
            co_return std::move(cached->records);
        }
        case CachingMode::FollowDnsTtl:
        case CachingMode::Bypass:
            break;
    }
    // FollowDnsTtl treats a stale entry like a miss.
    co_return co_await detail::shared_lookup(state, std::move(key), std::move(settings));
}

// Appends the records that read as IP addresses, in order.
void append_addresses(const std::vector<std::string>& records, std::vector<IpAddress>& out) {
    for (const std::string& record : records) {
        if (auto address = parse_ip_address(record)) {
            out.push_back(*address);
        }
    }
}

// The addresses of a host whose A (and, with IPv6, AAAA) answers are all fresh
// in the cache: one lock and one copy of the stored addresses, no task.
// Nothing when a lookup is needed.
std::optional<std::vector<IpAddress>> fresh_cached_addresses(ResolverState& state,
                                                             std::string_view host) {
    LookupKey key = make_lookup_key(host, RecordType::A);  // built outside the lock
    std::lock_guard lock(state.settings_mutex);
    // Reads the live settings rather than a copy, since the lock is already held; bypass mode
    // never takes this fast path.
    if (caching_mode_from(state.settings.cache_mode) == CachingMode::Bypass) {
        return std::nullopt;
    }
    const time::Instant now = state.time->now();
    const CachedAnswer* a = state.cache.get(key);
    if (a == nullptr || !a->is_fresh(now)) {
        return std::nullopt;
    }
    // With IPv6 off only the A entry is needed; otherwise the AAAA entry must be fresh as well, or
    // the answer would lack the IPv6 addresses.
    const CachedAnswer* aaaa = nullptr;
    if (state.settings.enable_ipv6) {
        // The same key is reused with only its type changed.
        key.type = RecordType::AAAA;
        // Entries live in list nodes: looking one up leaves `a` valid.
        aaaa = state.cache.get(key);
        if (aaaa == nullptr || !aaaa->is_fresh(now)) {
            return std::nullopt;
        }
    }
    const std::size_t count = a->addresses.size() + (aaaa ? aaaa->addresses.size() : 0);
    if (count == 0) {
        return std::nullopt;  // the full path words the failure
    }
    std::vector<IpAddress> addresses;
    addresses.reserve(count);
    addresses.insert(addresses.end(), a->addresses.begin(), a->addresses.end());
    if (aaaa != nullptr) {
        addresses.insert(addresses.end(), aaaa->addresses.begin(), aaaa->addresses.end());
    }
    return addresses;
}

async::Awaitable<std::expected<std::vector<IpAddress>, ResolveError>> resolve_host(
    std::shared_ptr<ResolverState> state, std::string host) {
    // An IP literal, bracketed or not, needs no lookup and skips the cache: "[::1]" returns ::1.
    if (auto literal = parse_ip_address(without_brackets(host))) {
        co_return std::vector<IpAddress>{*literal};
    }
    auto ascii = transfer::ascii_host_name(host);
    if (!ascii) {
        co_return std::unexpected(ResolveError{std::move(ascii.error())});
    }
    host = std::move(*ascii);
    if (auto cached = fresh_cached_addresses(*state, host)) {
        co_return std::move(*cached);
    }
    // Settings are copied once so that both lookups use the same server list and mode, even if
    // replace_settings runs in the meantime.
    ResolverSettings settings = state->copy_settings();

    // The AAAA lookup runs as a task beside the A lookup; leaving early drops
    // its handle, which cancels it.
    async::TaskHandle<LookupResult> aaaa_task;
    if (settings.enable_ipv6) {
        const async::Executor executor = co_await boost::asio::this_coro::executor;
        aaaa_task = async::spawn(executor, lookup_with(state, settings, host, RecordType::AAAA));
    }
    const LookupResult a = co_await lookup_with(state, settings, host, RecordType::A);

    // A addresses come first, then AAAA addresses, each in answer order; records that do not read
    // as addresses are skipped.
    std::vector<IpAddress> addresses;
    if (a) {
        append_addresses(*a, addresses);
    }
    if (aaaa_task.valid()) {
        // A failed AAAA lookup counts as no IPv6 address.
        auto aaaa = co_await aaaa_task.join();
        if (aaaa && *aaaa) {
            append_addresses(**aaaa, addresses);
        }
    }
    // Any address wins over an error: a failed A lookup alongside a working AAAA lookup still
    // returns the IPv6 addresses.
    if (!addresses.empty()) {
        co_return addresses;
    }
    // Only the A error is ever reported; when both lookups succeed but are empty, the message
    // names the host, as in no addresses found for 'example.com'.
    if (!a) {
        co_return std::unexpected(ResolveError{a.error()});
    }
    co_return std::unexpected(ResolveError{fmt::format("no addresses found for '{}'", host)});
}

}  // namespace

// The state is held by shared pointer, and every lookup takes its own reference, so a running
// lookup keeps the state alive even after the resolver is gone.
DohResolver::DohResolver(std::shared_ptr<DnsUpstream> upstream,
                         std::shared_ptr<time::TimeSource> time, ResolverSettings settings,
                         std::size_t cache_capacity)
    : state_(std::make_shared<ResolverState>(std::move(upstream), std::move(time),
                                             std::move(settings), cache_capacity)) {}

async::Awaitable<std::expected<std::vector<IpAddress>, ResolveError>> DohResolver::resolve(
    std::string host) const {
    return resolve_host(state_, std::move(host));
}

async::Awaitable<Result<std::vector<std::string>>> DohResolver::lookup(std::string name,
                                                                       RecordType type) const {
    // The settings are copied when lookup is called, because the argument is evaluated before the
    // coroutine starts.
    return lookup_with(state_, state_->copy_settings(), std::move(name), type);
}

void DohResolver::replace_settings(ResolverSettings settings, std::size_t cache_capacity) {
    // Lookups that already started keep the settings they copied, while the new cache capacity
    // takes effect at once.
    std::lock_guard lock(state_->settings_mutex);
    state_->settings = std::move(settings);
    state_->cache.set_capacity(cache_capacity);
}

ResolverSettings DohResolver::settings() const {
    return state_->copy_settings();
}

std::size_t DohResolver::cached_answer_count() const {
    std::lock_guard lock(state_->settings_mutex);
    return state_->cache.size();
}

}  // namespace zolve::dns
