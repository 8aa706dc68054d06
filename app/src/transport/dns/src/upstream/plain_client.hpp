#pragma once

#include <chrono>

#include "query_client.hpp"
#include "zolve/dns/dns_server.hpp"

namespace zolve::dns {

// Plain DNS: UDP from a fresh socket per query (random port and id), asked
// again over TCP when the answer comes back truncated.
class PlainClient final : public QueryClient {
  public:
    PlainClient(IpAddress address, std::uint16_t port, std::chrono::milliseconds timeout);

    std::uint16_t next_id() override;
    async::Awaitable<Result<wire::DnsMessage>> exchange(std::vector<std::uint8_t> query,
                                                        std::uint16_t id) override;

  private:
    IpAddress address_;
    std::uint16_t port_;
    std::chrono::milliseconds timeout_;
};

}  // namespace zolve::dns
