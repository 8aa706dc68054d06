#include "shared_lookup.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "zolve/base/async/task.hpp"
#include "zolve/dns/dns_answer.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/dns/query_waves.hpp"

namespace zolve::dns::detail {
namespace {

// Takes the key out of the in-flight table and hands the result to the
// waiters, also when the lookup's task is torn down before it finishes (the
// runtime shutting down), so no entry outlives its lookup.
class InFlightRelease {
  public:
    InFlightRelease(std::shared_ptr<ResolverState> state, LookupKey key,
                    std::shared_ptr<InFlightLookup> entry)
        : state_(std::move(state)), key_(std::move(key)), entry_(std::move(entry)) {}
    InFlightRelease(const InFlightRelease&) = delete;
    InFlightRelease& operator=(const InFlightRelease&) = delete;
    ~InFlightRelease() {
        if (entry_) {
            finish(fail("the lookup of '{}' was stopped before it finished", key_.name));
        }
    }

    void finish(LookupResult result) {
        {
            std::lock_guard lock(state_->in_flight_mutex);
            auto found = state_->in_flight.find(key_);
            if (found != state_->in_flight.end() && found->second == entry_) {
                state_->in_flight.erase(found);
            }
        }
        entry_->publish(std::move(result));
        entry_.reset();
    }

  private:
    std::shared_ptr<ResolverState> state_;
    LookupKey key_;
    std::shared_ptr<InFlightLookup> entry_;
};

async::Awaitable<void> run_in_flight(std::shared_ptr<ResolverState> state, LookupKey key,
                                     ResolverSettings settings,
                                     std::shared_ptr<InFlightLookup> entry) {
    InFlightRelease release(state, key, std::move(entry));
    LookupResult result = fail("the lookup of '{}' failed", key.name);
    try {
        result = co_await resolve_and_cache(state, key, std::move(settings));
    } catch (const std::exception& error) {
        result = fail("the lookup of '{}' failed: {}", key.name, error.what());
    }
    release.finish(std::move(result));
}

std::shared_ptr<InFlightLookup> join_or_start(const std::shared_ptr<ResolverState>& state,
                                              const LookupKey& key,
                                              const ResolverSettings& settings,
                                              const async::Executor& executor) {
    std::shared_ptr<InFlightLookup> entry;
    {
        std::lock_guard lock(state->in_flight_mutex);
        auto [slot, inserted] = state->in_flight.try_emplace(key);
        if (!inserted) {
            return slot->second;
        }
        slot->second = std::make_shared<InFlightLookup>();
        entry = slot->second;
    }
    // Nobody owns the task: it ends when the waves do, whoever still waits.
    async::spawn(executor, run_in_flight(state, key, settings, entry)).detach();
    return entry;
}

}  // namespace

async::Awaitable<LookupResult> shared_lookup(std::shared_ptr<ResolverState> state, LookupKey key,
                                             ResolverSettings settings) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<InFlightLookup> entry = join_or_start(state, key, settings, executor);
    co_return co_await entry->wait();
}

void refresh_in_background(const std::shared_ptr<ResolverState>& state, const LookupKey& key,
                           const ResolverSettings& settings, const async::Executor& executor) {
    join_or_start(state, key, settings, executor);
}

async::Awaitable<LookupResult> resolve_and_cache(std::shared_ptr<ResolverState> state,
                                                 LookupKey key, ResolverSettings settings) {
    // A lookup that finished between the caller's cache miss and its visit to
    // the in-flight table has stored a fresh answer: use it, not a new query.
    {
        std::lock_guard lock(state->settings_mutex);
        const CachedAnswer* cached = state->cache.get(key);
        if (cached && cached->is_fresh(state->time->now())) {
            co_return cached->records;
        }
    }
    WaveContext context{state->upstream, state->time};  // named: see lookup_with
    auto answer = co_await run_waves(std::move(context), std::move(settings), key.name, key.type);
    if (!answer) {
        co_return fail(std::move(answer.error()));
    }
    // The answer's TTL is that of the records of the asked type alone: an
    // answer reached through a CNAME chain is kept for the final records'
    // time to live, whatever the aliases' own (answer_from_message).
    const std::uint32_t ttl = answer->records.empty() ? kEmptyAnswerTtlSeconds : answer->ttl;
    CachedAnswer cached{answer->records, {}, state->time->now() + std::chrono::seconds(ttl)};
    if (key.type == RecordType::A || key.type == RecordType::AAAA) {
        cached.addresses.reserve(cached.records.size());
        for (const std::string& record : cached.records) {
            // A record text that does not read as an address is skipped.
            if (auto address = parse_ip_address(record)) {
                cached.addresses.push_back(*address);
            }
        }
    }
    {
        std::lock_guard lock(state->settings_mutex);
        state->cache.put(key, std::move(cached));
    }
    co_return std::move(answer->records);
}

}  // namespace zolve::dns::detail
