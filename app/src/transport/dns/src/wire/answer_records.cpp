#include "zolve/dns/wire/answer_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "zolve/base/text.hpp"
#include "zolve/dns/wire/answer_scope.hpp"

namespace zolve::dns::wire {
namespace {

Result<std::string> record_text(const ResourceRecord& record, RecordType type) {
    const auto& data = record.data;
    switch (type) {
        case RecordType::A: {
            if (data.size() != 4) {
                return fail("malformed A record ({} bytes)", data.size());
            }
            boost::asio::ip::address_v4::bytes_type bytes{};
            std::copy(data.begin(), data.end(), bytes.begin());
            return boost::asio::ip::address_v4(bytes).to_string();
        }
        case RecordType::AAAA: {
            if (data.size() != 16) {
                return fail("malformed AAAA record ({} bytes)", data.size());
            }
            boost::asio::ip::address_v6::bytes_type bytes{};
            std::copy(data.begin(), data.end(), bytes.begin());
            // inet_ntop's form, which is the RFC 5952 canonical one.
            return boost::asio::ip::address_v6(bytes).to_string();
        }
        case RecordType::CNAME: {
            std::string_view target = record.target;
            while (target.ends_with('.')) {
                target.remove_suffix(1);
            }
            return std::string(target);
        }
        case RecordType::TXT: {
            std::string joined;
            std::size_t offset = 0;
            while (offset < data.size()) {
                const std::size_t length = data[offset];
                if (data.size() - offset - 1 < length) {
                    return fail("malformed TXT record");
                }
                // Each character-string is decoded on its own, so a sequence
                // split across two of them is two replacement characters.
                joined += text::decode_utf8_lossy(std::string_view(
                    reinterpret_cast<const char*>(data.data() + offset + 1), length));
                offset += 1 + length;
            }
            return joined;
        }
    }
    return fail("unsupported record type");
}

}  // namespace

std::string rcode_name(std::uint8_t rcode) {
    static constexpr std::array<const char*, 11> kNames = {
        "NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
        "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
    if (rcode < kNames.size()) {
        return kNames[rcode];
    }
    return fmt::format("RCODE{}", rcode);
}

Result<DnsAnswer> answer_from_message(const DnsMessage& message, const DnsQuestion& asked,
                                      RecordType type) {
    // A failure code cannot mislead us, and servers often send it without
    // the question.
    if (message.rcode != kRcodeNoError && message.rcode != kRcodeNameError) {
        return fail("DNS server responded with {}", rcode_name(message.rcode));
    }
    // Even "does not exist" would be cached for the wrong name.
    if (auto same = check_question(message, asked); !same) {
        return fail(std::move(same.error()));
    }
    if (message.rcode == kRcodeNameError) {
        return DnsAnswer{};
    }
    // A CNAME question is answered by the asked name's own alias; the chain is
    // followed only to reach records of another type.
    const std::set<std::string> owners = type == RecordType::CNAME
                                             ? std::set<std::string>{folded_name(asked.name)}
                                             : alias_chain(message, asked.name);
    DnsAnswer answer;
    std::optional<std::uint32_t> smallest_ttl;
    for (const auto& record : message.answers) {
        if (record.type != wire_type(type) || !owners.contains(folded_name(record.owner))) {
            continue;
        }
        auto text = record_text(record, type);
        if (!text) {
            return fail(std::move(text.error()));
        }
        answer.records.push_back(std::move(*text));
        smallest_ttl = std::min(smallest_ttl.value_or(record.ttl), record.ttl);
    }
    // Only the kept records set the TTL: an A or AAAA answer reached through a
    // CNAME chain is cached for the final records' time to live, even when an
    // alias on the way expires sooner (a changed alias is seen only once the
    // addresses expire).
    answer.ttl = smallest_ttl.value_or(kEmptyAnswerTtlSeconds);
    return answer;
}

}  // namespace zolve::dns::wire
