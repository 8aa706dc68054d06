#pragma once

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_answer.hpp"
#include "zolve/dns/record_type.hpp"
#include "zolve/dns/wire/dns_message.hpp"

namespace zolve::dns::wire {

// The answer a response gives for a query of `type`: only records of that type
// count (the CNAMEs leading to A records are skipped); a name that does not
// exist, or has no such record, is an empty answer. A server failure code is a
// failure.
Result<DnsAnswer> answer_from_message(const DnsMessage& message, RecordType type);

// The text of a response code, such as "SERVFAIL".
std::string rcode_name(std::uint8_t rcode);

}  // namespace zolve::dns::wire
