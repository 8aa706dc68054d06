#pragma once

#include <cstdint>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/dns/wire/dns_message.hpp"

namespace zolve::dns {

// A client bound to one name server: sends one encoded query and gives the
// server's decoded response. Shared by every lookup, used concurrently.
class QueryClient {
  public:
    virtual ~QueryClient() = default;

    // The id the query must carry (DNS over HTTPS uses 0, RFC 8484 4.1).
    virtual std::uint16_t next_id() = 0;

    virtual async::Awaitable<Result<wire::DnsMessage>> exchange(std::vector<std::uint8_t> query,
                                                                std::uint16_t id) = 0;
};

}  // namespace zolve::dns
