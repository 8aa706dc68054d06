#pragma once

#include <memory>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/dns_answer.hpp"
#include "zolve/dns/dns_server.hpp"
#include "zolve/dns/dns_upstream.hpp"
#include "zolve/dns/record_type.hpp"
#include "zolve/dns/resolver_settings.hpp"

namespace zolve::dns {

// What the waves run on: the shared upstream and the time source that paces
// the waves (virtual in tests).
struct WaveContext {
    std::shared_ptr<DnsUpstream> upstream;
    std::shared_ptr<time::TimeSource> time;
};

// Races the settings' servers in staggered waves of `parallel_workers`, a new
// wave every `happy_eyeballs` or as soon as every running worker has failed.
// The first answer (an empty one too) wins and cancels the rest. Fails with
// "all DNS servers failed for '<name>'. last error: <error>". Cancelling the
// caller cancels every worker.
async::Awaitable<Result<DnsAnswer>> run_waves(WaveContext context, ResolverSettings settings,
                                              std::string name, RecordType type);

// One server's part of a wave: up to `retry` attempts (0 acts as 1), back to
// back; a failure reads "[<display form>] <message of the last attempt>".
async::Awaitable<Result<DnsAnswer>> wave_worker(std::shared_ptr<DnsUpstream> upstream,
                                                DnsServer server, std::string name, RecordType type,
                                                std::uint32_t retry);

}  // namespace zolve::dns
