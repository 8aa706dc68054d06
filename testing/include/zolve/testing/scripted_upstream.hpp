/*
 * Serves scripted DNS replies to the code under test and counts every query per (name, type).
 * Tests call script() and close_gate() before the queries they steer. Each query() picks its reply
 * and notes the current gate under the mutex, then waits outside the lock. open_gate() releases
 * all held queries. A query that is destroyed before it replies is counted by abandoned().
 */
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/dns_upstream.hpp"

namespace zolve::testing {

using dns::DnsAnswer;
using dns::DnsServer;
using dns::DnsUpstream;
using dns::RecordType;

// One scripted reply: after `delay`, this answer or failure.
struct Reply {
    time::Duration delay{};
    // The default outcome is an empty answer, with no failure.
    Result<DnsAnswer> outcome = DnsAnswer{};
};

inline Reply records(std::vector<std::string> texts, std::uint32_t ttl = 60,
                     time::Duration delay = {}) {
    return Reply{delay, DnsAnswer{std::move(texts), ttl}};
}
inline Reply failure(std::string message, time::Duration delay = {}) {
    return Reply{delay, fail(std::move(message))};
}

// An upstream that answers each (name, type) from a script, counts the
// queries, and can hold every query at a gate until the test opens it.
// Queries beyond a script's end repeat its last reply; an unscripted name
// fails with "unscripted".
class ScriptedUpstream final : public DnsUpstream {
  public:
    explicit ScriptedUpstream(std::shared_ptr<time::TimeSource> time) : time_(std::move(time)) {}

    void script(std::string_view name, RecordType type, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        scripts_[{std::string(name), type}] = Script{std::move(replies), 0};
    }

    // Makes every query wait until open_gate() (queries already waiting too).
    void close_gate() {
        std::lock_guard lock(mutex_);
        // A new token, so a gate opened earlier (whose token is already cancelled) cannot let new
        // queries through.
        gate_ = async::CancellationToken();
        gated_ = true;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gated_ = false;
        // Cancelling the token ends every wait on gate->cancelled() in query().
        gate_.cancel();
    }

    async::Awaitable<Result<DnsAnswer>> query(const DnsServer&, std::string_view name,
                                              RecordType type) override {
        // Kept as the reply when the name is unscripted or its script holds no replies.
        Reply reply{{}, fail("unscripted")};
        std::optional<async::CancellationToken> gate;
        {
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so unscripted queries add to queries() and
            // total_queries() as well.
            ++queries_[{std::string(name), type}];
            auto found = scripts_.find({std::string(name), type});
            if (found != scripts_.end() && !found->second.replies.empty()) {
                Script& script = found->second;
                // The index is clamped to the last reply. With two replies, the third query has
                // next == 2 and gets replies[1], as does every later query.
                reply = script.replies[std::min(script.next, script.replies.size() - 1)];
                ++script.next;
            }
            // Only a copy of the token is taken here. The wait happens after the lock is released,
            // so open_gate() can take the mutex while queries are held.
            if (gated_) {
                gate = gate_;
            }
        }
        // Made after the lock is released. If the coroutine is destroyed at either co_await, this
        // is destroyed with completed still false, and the query counts as abandoned.
        Running running(*this);
        if (gate) {
            co_await gate->cancelled();
        }
        if (reply.delay > time::Duration::zero()) {
            co_await time_->sleep_for(reply.delay);
        }
        running.completed = true;
        co_return reply.outcome;
    }

    int queries(std::string_view name, RecordType type) const {
        std::lock_guard lock(mutex_);
        auto found = queries_.find({std::string(name), type});
        return found == queries_.end() ? 0 : found->second;
    }
    int total_queries() const {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [key, count] : queries_) {
            total += count;
        }
        return total;
    }
    // Queries that ended without replying (their caller cancelled them).
    int abandoned() const { return abandoned_.load(); }

  private:
    struct Script {
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    // Counts one abandoned query when a query's coroutine ends before it marks itself completed.
    struct Running {
        explicit Running(ScriptedUpstream& upstream_in) : upstream(upstream_in) {}
        ~Running() {
            if (!completed) {
                ++upstream.abandoned_;
            }
        }
        ScriptedUpstream& upstream;
        bool completed = false;
    };

    std::shared_ptr<time::TimeSource> time_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, RecordType>, Script> scripts_;
    std::map<std::pair<std::string, RecordType>, int> queries_;
    async::CancellationToken gate_;
    bool gated_ = false;
    std::atomic<int> abandoned_{0};
};

}  // namespace zolve::testing
