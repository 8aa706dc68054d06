#include "zolve/dns/query_waves.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>
#include <vector>

#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"

namespace zolve::dns {
namespace {

using WorkerQueue = async::QueueSender<Result<DnsAnswer>>;

// The text a worker leaves when it ends by an exception instead of a result.
std::string describe_abnormal_end(const std::exception_ptr& error) {
    if (async::is_cancellation(error)) {
        return "task was cancelled";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return fmt::format("task failed: {}", exception.what());
    } catch (...) {
        return "task failed";
    }
}

// Runs one worker and always reports how it ended; after run_waves has gone
// the report is simply dropped.
async::Awaitable<void> report_worker(std::shared_ptr<DnsUpstream> upstream, DnsServer server,
                                     std::string name, RecordType type, std::uint32_t retry,
                                     WorkerQueue done) {
    Result<DnsAnswer> outcome = fail("task failed");
    try {
        outcome = co_await wave_worker(std::move(upstream), std::move(server), std::move(name),
                                       type, retry);
    } catch (...) {
        outcome = fail(describe_abnormal_end(std::current_exception()));
    }
    done.send(std::move(outcome));
}

// `from` + `span`, or nothing when that lies beyond what the clock can hold
// (a delay that large means: no timed waves, only the next after failures).
std::optional<time::Instant> deadline_after(time::Instant from, std::chrono::nanoseconds span) {
    const auto room = time::Instant::max() - from;
    if (span >= room) {
        return std::nullopt;
    }
    return from + std::chrono::duration_cast<time::Duration>(span);
}

}  // namespace

async::Awaitable<Result<DnsAnswer>> wave_worker(std::shared_ptr<DnsUpstream> upstream,
                                                DnsServer server, std::string name, RecordType type,
                                                std::uint32_t retry) {
    const std::uint32_t attempts = retry == 0 ? 1 : retry;
    std::string last_error;
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        auto answer = co_await upstream->query(server, name, type);
        if (answer) {
            co_return std::move(*answer);
        }
        last_error = fmt::format("[{}] {}", server.display_form(), answer.error());
    }
    co_return fail(std::move(last_error));
}

async::Awaitable<Result<DnsAnswer>> run_waves(WaveContext context, ResolverSettings settings,
                                              std::string name, RecordType type) {
    const std::vector<DnsServer>& servers = *settings.servers;
    const std::uint64_t per_wave = settings.parallel_workers == 0 ? 1 : settings.parallel_workers;
    std::size_t cursor = 0;
    std::string last_error = "no DNS servers configured";
    std::optional<time::Instant> next_wave = context.time->now();
    const async::Executor executor = co_await boost::asio::this_coro::executor;

    // No structured binding: GCC 12 does not keep one alive across a suspension.
    auto queue = async::unbounded_queue<Result<DnsAnswer>>();
    WorkerQueue done_sender = std::move(queue.first);
    async::QueueReceiver<Result<DnsAnswer>> done = queue.second.take();
    // Dropping the handles (any way this coroutine ends) cancels the workers.
    std::vector<async::TaskHandle<void>> workers;
    std::size_t running = 0;

    for (;;) {
        const bool servers_remain = cursor < servers.size();
        if (servers_remain && (running == 0 || (next_wave && context.time->now() >= *next_wave))) {
            for (std::uint64_t started = 0; started < per_wave && cursor < servers.size();
                 ++started, ++cursor) {
                workers.push_back(
                    async::spawn(executor, report_worker(context.upstream, servers[cursor], name,
                                                         type, settings.retry, done_sender)));
                ++running;
            }
            next_wave = deadline_after(context.time->now(), settings.happy_eyeballs);
        }
        if (running == 0) {
            co_return fail("all DNS servers failed for '{}'. last error: {}", name, last_error);
        }

        std::optional<Result<DnsAnswer>> finished;
        if (cursor < servers.size() && next_wave) {
            auto woke =
                co_await async::first_of_biased(done.recv(), context.time->sleep_until(*next_wave));
            if (woke.index() == 1) {
                continue;  // the next wave is due
            }
            finished = std::move(std::get<0>(woke));
        } else {
            finished = co_await done.recv();
        }
        // Every worker holds a sender, so the queue cannot close while one runs.
        --running;
        if (!finished || !*finished) {
            last_error = finished ? std::move(finished->error()) : "task failed";
            continue;
        }
        co_return std::move(**finished);
    }
}

}  // namespace zolve::dns
