// Feeds arbitrary bytes to what reads outside input here: the DNS message
// decoder (servers' answers) and, as text, the server entry and settings
// readers (the page's arguments). None may crash, and every decoded message
// must give an answer or a message for each record type.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/dns/wire/answer_records.hpp"
#include "zolve/dns/wire/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolve::dns;
    if (auto message = wire::decode_message(std::span(data, size))) {
        // Asked for the name the message holds, so that its records and alias
        // chain are read rather than refused with the question.
        const std::string name = message->questions.empty() ? "" : message->questions[0].name;
        for (RecordType type :
             {RecordType::A, RecordType::AAAA, RecordType::CNAME, RecordType::TXT}) {
            const wire::DnsQuestion asked{name, wire_type(type), 1};
            auto answer = wire::answer_from_message(*message, asked, type);
            if (answer && answer->records.empty() && answer->ttl != kEmptyAnswerTtlSeconds) {
                std::abort();
            }
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)read_dns_config_text(text);
    if (auto document = zolve::json::parse(text); document && document->root().is_string()) {
        (void)parse_server_spec(document->root().get<std::string>());
    }
    return 0;
}
