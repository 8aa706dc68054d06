#pragma once

#include <memory>

#include "in_flight_lookup.hpp"
#include "resolver_state.hpp"
#include "zolve/base/async/awaitable.hpp"
#include "zolve/dns/lookup_key.hpp"
#include "zolve/dns/resolver_settings.hpp"

namespace zolve::dns::detail {

// Waits for the one lookup in flight for `key`, starting it (with these
// settings) when there is none. The lookup runs as a task of its own on the
// caller's execution context, so a waiter that gives up stops nobody else.
async::Awaitable<LookupResult> shared_lookup(std::shared_ptr<ResolverState> state, LookupKey key,
                                             ResolverSettings settings);

// Starts or joins the lookup in flight for `key` without waiting for it; its
// success refreshes the cache.
void refresh_in_background(const std::shared_ptr<ResolverState>& state, const LookupKey& key,
                           const ResolverSettings& settings, const async::Executor& executor);

// Unless a fresh answer has been stored meanwhile, runs the query waves for
// `key` and stores a success in the cache (an empty answer for 30 s, otherwise
// for its time to live, 0 expiring at once). Failures are passed on and never
// stored.
async::Awaitable<LookupResult> resolve_and_cache(std::shared_ptr<ResolverState> state,
                                                 LookupKey key, ResolverSettings settings);

}  // namespace zolve::dns::detail
