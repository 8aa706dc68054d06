#pragma once

#include <set>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/dns/wire/dns_message.hpp"

namespace zolve::dns::wire {

// What of a reply belongs to the question we asked. A wrong or compromised
// server, or replies mixed up between queries, can hand us records of other
// names; used or cached, they would send connections elsewhere.

// Succeeds when the reply's one question is `asked` (the name without regard
// to ASCII case, the type and the class); otherwise says what it holds.
Result<void> check_question(const DnsMessage& reply, const DnsQuestion& asked);

// The names whose records answer for `name` in this reply, folded
// (folded_name): `name`, and the names of the CNAME chain that starts there,
// each CNAME's target added in turn. A target already in the set ends the
// chain, so loops end too.
std::set<std::string> alias_chain(const DnsMessage& reply, std::string_view name);

// "name TYPE CLASS", as in the error texts.
std::string question_text(const DnsQuestion& question);

}  // namespace zolve::dns::wire
