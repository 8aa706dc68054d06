#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/answer_cache.hpp"
#include "zolve/dns/dns_server.hpp"
#include "zolve/dns/dns_settings.hpp"
#include "zolve/dns/dns_upstream.hpp"
#include "zolve/dns/record_type.hpp"
#include "zolve/dns/resolve_error.hpp"
#include "zolve/dns/resolver_settings.hpp"

namespace zolve::dns {

namespace detail {
struct ResolverState;
}

// The desktop program's only name resolver: the settings, an answer cache and
// a table of lookups in flight, so that concurrent lookups of one name share
// one run of query waves. A handle: copies share one state, which lives until
// the last handle and the last lookup started through it are gone.
// Thread-safe; lookups run on the async runtime.
class DohResolver final : public SettingsTarget {
  public:
    DohResolver(std::shared_ptr<DnsUpstream> upstream, std::shared_ptr<time::TimeSource> time,
                ResolverSettings settings = {}, std::size_t cache_capacity = kDefaultCacheCapacity);

    // The addresses of a host for a connection (the caller supplies the
    // port): an IP literal ("[...]" too) at once; otherwise the A records and,
    // with enable_ipv6, the AAAA records, looked up concurrently, A first.
    async::Awaitable<std::expected<std::vector<IpAddress>, ResolveError>> resolve(
        std::string host) const;

    // The record texts of a name under the cache policy of the current
    // settings, or the lookup's message.
    async::Awaitable<Result<std::vector<std::string>>> lookup(std::string name,
                                                              RecordType type) const;

    // Replaces the settings as a whole and sets the cache's capacity (0 acts
    // as 1), evicting least recently used entries beyond it. The cache is kept.
    void replace_settings(ResolverSettings settings, std::size_t cache_capacity) override;

    // A copy of the current settings (the dns_resolve command borrows them).
    ResolverSettings settings() const;

    // Answers held in the cache, fresh or expired (for diagnostics and tests).
    std::size_t cached_answer_count() const;

  private:
    std::shared_ptr<detail::ResolverState> state_;
};

}  // namespace zolve::dns
