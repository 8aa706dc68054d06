#pragma once

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_answer.hpp"
#include "zolve/dns/record_type.hpp"
#include "zolve/dns/wire/dns_message.hpp"

namespace zolve::dns::wire {

// The answer a response gives to `asked`, a question of `type`, for every
// transport alike. A server failure code is a failure; so is a response to
// another question (check_question). Only records of `type` owned by the
// asked name or by a name of its alias chain count (the CNAMEs leading to A
// records are skipped, records of other names dropped); for a CNAME question,
// only the asked name's own alias. A name that does not exist, or has no such
// record, is an empty answer.
Result<DnsAnswer> answer_from_message(const DnsMessage& message, const DnsQuestion& asked,
                                      RecordType type);

// The text of a response code, such as "SERVFAIL".
std::string rcode_name(std::uint8_t rcode);

}  // namespace zolve::dns::wire
