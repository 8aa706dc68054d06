#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_upstream.hpp"

namespace zolve::dns {

class QueryClient;

struct RealUpstreamOptions {
    // Limit for one query, connection set-up included.
    std::chrono::milliseconds query_timeout{5000};
    // A CA bundle for the DNS-over-HTTPS servers' certificates; the system
    // store when empty (tests give their own CA).
    std::string ca_file;
};

// Speaks DNS over HTTPS (RFC 8484, HTTP/2 POST) or plain DNS (UDP, TCP for a
// truncated answer) straight to each server's address: no proxy and never the
// system resolver. Keeps one query client per server display form, built on
// first use and kept for the program's life so that connections are reused.
class RealUpstream final : public DnsUpstream {
  public:
    explicit RealUpstream(RealUpstreamOptions options = {});
    ~RealUpstream() override;
    RealUpstream(const RealUpstream&) = delete;
    RealUpstream& operator=(const RealUpstream&) = delete;

    async::Awaitable<Result<DnsAnswer>> query(const DnsServer& server, std::string_view name,
                                              RecordType type) override;

    // Query clients built so far (one per display form ever queried).
    std::size_t client_count() const;

  private:
    Result<std::shared_ptr<QueryClient>> client_for(const DnsServer& server);

    struct Shared;  // what the clients share (the HTTPS transfer engine)
    RealUpstreamOptions options_;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<QueryClient>, std::less<>> clients_;
};

}  // namespace zolve::dns
