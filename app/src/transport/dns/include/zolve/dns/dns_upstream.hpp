#pragma once

#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/dns/dns_answer.hpp"
#include "zolve/dns/dns_server.hpp"
#include "zolve/dns/record_type.hpp"

namespace zolve::dns {

// Asks one server for the records of one name. One instance is shared by every
// lookup and used from several threads at once. A name without records is an
// empty answer, not a failure. The name only needs to live until the first
// suspension of the returned coroutine: implementations copy it at once.
class DnsUpstream {
  public:
    virtual ~DnsUpstream() = default;

    virtual async::Awaitable<Result<DnsAnswer>> query(const DnsServer& server,
                                                      std::string_view name, RecordType type) = 0;
};

}  // namespace zolve::dns
