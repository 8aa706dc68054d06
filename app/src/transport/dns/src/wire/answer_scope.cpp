/*
 * Turns questions into the text shown in error messages and checks a reply against the question
 * asked. `answer_from_message` relies on two of these: `check_question` to refuse a reply to
 * another question, and `alias_chain` to choose which record owners count.
 */
#include "zolve/dns/wire/answer_scope.hpp"

#include <fmt/format.h>

#include <map>

#include "zolve/dns/record_type.hpp"

namespace zolve::dns::wire {
namespace {

constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kClassChaos = 3;

// Only the four record types this resolver can ask for get names; any other number is written
// generically, e.g. 99 gives "TYPE99".
std::string type_text(std::uint16_t type) {
    for (RecordType known : {RecordType::A, RecordType::AAAA, RecordType::CNAME, RecordType::TXT}) {
        if (wire_type(known) == type) {
            return std::string(record_type_name(known));
        }
    }
    return fmt::format("TYPE{}", type);  // RFC 3597's form for the others
}

std::string class_text(std::uint16_t klass) {
    switch (klass) {
        case kClassIn:
            return "IN";
        case kClassChaos:
            return "CH";
        default:
            return fmt::format("CLASS{}", klass);
    }
}

}  // namespace

// The root name decodes to an empty string, so it is printed as "." to keep the text readable.
std::string question_text(const DnsQuestion& question) {
    return fmt::format("{} {} {}", question.name.empty() ? "." : question.name,
                       type_text(question.type), class_text(question.klass));
}

// Exactly one question is required, and it is compared by type, class and case-folded name, so a
// reply to "HOST.Example A IN" still matches "host.example A IN".
Result<void> check_question(const DnsMessage& reply, const DnsQuestion& asked) {
    if (reply.questions.size() != 1) {
        return fail("DNS answer holds {} questions instead of '{}'", reply.questions.size(),
                    question_text(asked));
    }
    if (!reply.questions.front().same_as(asked)) {
        return fail("DNS answer is for another question: '{}' instead of '{}'",
                    question_text(reply.questions.front()), question_text(asked));
    }
    return ok();
}

std::set<std::string> alias_chain(const DnsMessage& reply, std::string_view name) {
    // A name has one CNAME at most (RFC 1034, 3.6.2); of several, the first
    // counts. One pass and a map keep a reply of thousands of aliases cheap.
    std::map<std::string, std::string_view> target_of;
    for (const ResourceRecord& record : reply.answers) {
        if (record.type == wire_type(RecordType::CNAME)) {
            target_of.try_emplace(folded_name(record.owner), record.target);
        }
    }
    // The chain always holds the start name, so a name with no alias yields a set of that one
    // name.
    std::string current = folded_name(name);
    std::set<std::string> chain{current};
    for (auto next = target_of.find(current); next != target_of.end();
         next = target_of.find(current)) {
        current = folded_name(next->second);
        // A repeated name means a loop; for host -> loop -> HOST the walk stops once "host" comes
        // round again, leaving {host, loop}.
        if (!chain.insert(current).second) {
            break;
        }
    }
    return chain;
}

}  // namespace zolve::dns::wire
