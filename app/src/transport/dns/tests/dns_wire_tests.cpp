/*
 * Tests the wire layer: query encoding, message decoding and the choice of records that answer a
 * question. `MessageBuilder` writes responses byte by byte, so tests can build broken or hostile
 * messages as well as valid ones. Most messages put the question "host.example" at offset 12, and
 * `host_example` gives the matching `DnsQuestion`. Answer tests decode a message and then call
 * `answer_from_message`, checking the record texts and the TTL, including the 30-second TTL of an
 * empty answer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/dns/wire/answer_records.hpp"
#include "zolve/dns/wire/dns_message.hpp"
#include "zolve/dns/wire/query_encoder.hpp"

namespace zolve::dns::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds response messages byte by byte, so that tests can also write broken ones.
struct MessageBuilder {
    Bytes bytes;

    MessageBuilder& u8(std::uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    MessageBuilder& u16(std::uint16_t value) {
        return u8(static_cast<std::uint8_t>(value >> 8))
            .u8(static_cast<std::uint8_t>(value & 0xff));
    }
    MessageBuilder& u32(std::uint32_t value) {
        return u16(static_cast<std::uint16_t>(value >> 16))
            .u16(static_cast<std::uint16_t>(value & 0xffff));
    }
    MessageBuilder& raw(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Labels are written uncompressed and unescaped, ending with a zero byte; an empty string
    // writes only that zero, the root name.
    MessageBuilder& name(std::string_view dotted) {
        while (!dotted.empty()) {
            const auto dot = dotted.find('.');
            const auto label = dotted.substr(0, dot);
            u8(static_cast<std::uint8_t>(label.size())).raw(label);
            // The last label has no dot after it, so the whole rest is removed.
            dotted.remove_prefix(dot == std::string_view::npos ? dotted.size() : dot + 1);
        }
        return u8(0);
    }
    // The top two bits mark a pointer, so the offset must fit in 14 bits.
    MessageBuilder& pointer(std::uint16_t offset) { return u16(0xC000 | offset); }
    MessageBuilder& header(std::uint8_t rcode, std::uint16_t answers, bool truncated = false,
                           std::uint16_t questions = 1) {
        // Flags 0x8180 set QR, RD and RA; the rcode fills the low four bits and TC is 0x0200. The
        // authority and additional counts are 0.
        return u16(0x1234)
            .u16(static_cast<std::uint16_t>(0x8180 | rcode | (truncated ? 0x0200 : 0)))
            .u16(questions)
            .u16(answers)
            .u16(0)
            .u16(0);
    }
    // The question "host.example" of the given type, its name at offset 12.
    MessageBuilder& question(std::uint16_t type) { return name("host.example").u16(type).u16(1); }
    MessageBuilder& record_head(std::uint16_t type, std::uint32_t ttl, std::uint16_t length) {
        // The owner is a pointer to the question's name at 12, so these records belong to
        // host.example, class IN.
        return pointer(12).u16(type).u16(1).u32(ttl).u16(length);
    }
    // Records with their owner written out, TTL 60.
    MessageBuilder& a_record(std::string_view owner, std::uint8_t last_byte) {
        // Addresses are 192.0.2.x.
        return name(owner).u16(1).u16(1).u32(60).u16(4).u8(192).u8(0).u8(2).u8(last_byte);
    }
    MessageBuilder& cname_record(std::string_view owner, std::string_view target) {
        // The target is encoded first so that its length is known for the record's length field.
        MessageBuilder data;
        data.name(target);
        name(owner).u16(5).u16(1).u32(60).u16(static_cast<std::uint16_t>(data.bytes.size()));
        bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
        return *this;
    }
};

// Record type numbers as they appear on the wire.
constexpr std::uint16_t kA = 1, kCname = 5, kTxt = 16, kAaaa = 28;

// The question MessageBuilder::question writes.
DnsQuestion host_example(RecordType type) {
    return DnsQuestion{"host.example", wire_type(type), 1};
}

TEST(QueryEncoder, WritesAStandardRecursiveQuery) {
    // The mixed case of "Host.example" must survive into the bytes.
    auto query = encode_query(0xBEEF, "Host.example", RecordType::AAAA);
    ASSERT_TRUE(query) << query.error();
    const Bytes expected = MessageBuilder{}
                               .u16(0xBEEF)
                               .u16(0x0100)
                               .u16(1)
                               .u16(0)
                               .u16(0)
                               .u16(0)
                               .name("Host.example")
                               .u16(kAaaa)
                               .u16(1)
                               .bytes;
    EXPECT_EQ(*query, expected);
    EXPECT_EQ(*encode_query(0xBEEF, "Host.example.", RecordType::AAAA), expected);
}

TEST(QueryEncoder, RefusesNamesThatCannotBeWritten) {
    // "a..b" and ".a" have empty labels, 64 x's make a label one byte too long, and the four-label
    // name is 256 wire bytes, one too many.
    for (const std::string& name :
         {std::string("a..b"), std::string(".a"), std::string(64, 'x'),
          std::string(std::string(63, 'x') + "." + std::string(63, 'x') + "." +
                      std::string(63, 'x') + "." + std::string(62, 'x'))}) {
        auto query = encode_query(1, name, RecordType::A);
        ASSERT_FALSE(query) << name;
        EXPECT_TRUE(query.error().starts_with("invalid DNS name '")) << query.error();
    }
    // A 63-byte label is the longest allowed, and "." is the root name.
    EXPECT_TRUE(encode_query(1, std::string(63, 'x'), RecordType::A));
    EXPECT_TRUE(encode_query(1, ".", RecordType::TXT));
}

struct AnswerCase {
    const char* label;
    Bytes message;
    RecordType type;
    DnsAnswer expected;
};

class AnswerFromMessage : public testing::TestWithParam<AnswerCase> {};

// Each case is decoded first, so it must be well formed for the decoder even where the answer is
// empty.
TEST_P(AnswerFromMessage, GivesTheRecordTexts) {
    auto message = decode_message(GetParam().message);
    ASSERT_TRUE(message) << message.error();
    auto answer = answer_from_message(*message, host_example(GetParam().type), GetParam().type);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, GetParam().expected);
}

// An alias chain: host.example -> edge.cdn.example (written with a pointer into
// the question), then two addresses, under the asked name as some servers
// write them.
Bytes alias_chain(std::uint32_t alias_ttl = 300, std::uint16_t question_type = kA) {
    MessageBuilder m;
    m.header(0, 3).question(question_type);
    // "\x04host" takes the 5 bytes from 12 to 16, so "example" starts at 17; the data is 1+4+2 = 7
    // bytes.
    m.record_head(kCname, alias_ttl, 7).u8(4).raw("edge").pointer(17);  // "edge" + "example"
    // Two A records with TTLs 120 and 60, so an A answer gets min(120, 60) = 60, and the CNAME's
    // TTL plays no part.
    m.pointer(12).u16(kA).u16(1).u32(120).u16(4).u8(192).u8(0).u8(2).u8(1);
    m.pointer(12).u16(kA).u16(1).u32(60).u16(4).u8(192).u8(0).u8(2).u8(2);
    return m.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AnswerFromMessage,
    testing::Values(
        AnswerCase{"AliasChainGivesOnlyAddresses", alias_chain(), RecordType::A,
                   DnsAnswer{{"192.0.2.1", "192.0.2.2"}, 60}},
        // The alias expiring sooner does not shorten the addresses' TTL.
        AnswerCase{"AliasChainKeepsTheAddressesTtl", alias_chain(5), RecordType::A,
                   DnsAnswer{{"192.0.2.1", "192.0.2.2"}, 60}},
        AnswerCase{"CnameTargetWithoutTrailingDot", alias_chain(300, kCname), RecordType::CNAME,
                   DnsAnswer{{"edge.example"}, 300}},
        AnswerCase{"AaaaInCanonicalForm",
                   MessageBuilder{}
                       .header(0, 1)
                       .question(kAaaa)
                       .record_head(kAaaa, 10, 16)
                       .u32(0x20010db8)
                       .u32(0)
                       .u32(0)
                       .u32(0x00000001)
                       .bytes,
                   RecordType::AAAA, DnsAnswer{{"2001:db8::1"}, 10}},
        AnswerCase{"TxtStringsJoinedOneTextPerRecord",
                   MessageBuilder{}
                       .header(0, 2)
                       .question(kTxt)
                       .record_head(kTxt, 50, 8)
                       .u8(3)
                       .raw("abc")
                       .u8(3)
                       .raw("def")
                       .record_head(kTxt, 40, 5)
                       .u8(2)
                       .raw("g\xc3")
                       .u8(1)
                       .raw("\xa9")
                       .bytes,
                   RecordType::TXT, DnsAnswer{{"abcdef", "g\xef\xbf\xbd\xef\xbf\xbd"}, 40}},
        AnswerCase{"NameErrorIsEmptyWithTtl30", MessageBuilder{}.header(3, 0).question(kA).bytes,
                   RecordType::A, DnsAnswer{{}, 30}},
        AnswerCase{"OnlyOtherTypesIsEmptyWithTtl30", alias_chain(300, kTxt), RecordType::TXT,
                   DnsAnswer{{}, 30}},
        AnswerCase{
            "ZeroTtlKept",
            MessageBuilder{}.header(0, 1).question(kA).record_head(kA, 0, 4).u32(0x7f000001).bytes,
            RecordType::A, DnsAnswer{{"127.0.0.1"}, 0}}),
    [](const auto& test_info) { return test_info.param.label; });

// FORMERR, SERVFAIL, NOTIMP and REFUSED fail with their names; NXDOMAIN (3) is left out because it
// gives an empty answer.
TEST(AnswerFromMessage, ServerFailureCodesAreFailures) {
    for (std::uint8_t rcode :
         {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{5}}) {
        auto message = decode_message(MessageBuilder{}.header(rcode, 0).question(kA).bytes);
        ASSERT_TRUE(message);
        auto answer = answer_from_message(*message, host_example(RecordType::A), RecordType::A);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "DNS server responded with " + rcode_name(rcode));
    }
    EXPECT_EQ(rcode_name(5), "REFUSED");
}

TEST(AnswerFromMessage, MalformedRecordDataOfTheAskedTypeFails) {
    // The decoder takes any data for A and TXT records, so both messages decode, and refusal falls
    // to `answer_from_message`: an A record of 3 bytes, and a TXT length byte of 5 with one byte
    // after it.
    auto wrong_length = decode_message(
        MessageBuilder{}.header(0, 1).question(kA).record_head(kA, 1, 3).u16(0).u8(0).bytes);
    ASSERT_TRUE(wrong_length);
    EXPECT_FALSE(answer_from_message(*wrong_length, host_example(RecordType::A), RecordType::A));
    auto short_txt = decode_message(
        MessageBuilder{}.header(0, 1).question(kTxt).record_head(kTxt, 1, 2).u8(5).u8('a').bytes);
    ASSERT_TRUE(short_txt);
    EXPECT_FALSE(answer_from_message(*short_txt, host_example(RecordType::TXT), RecordType::TXT));
}

// A long alias chain: host.example -> n1.example -> ... -> n<links>.example,
// which has the address.
Bytes long_alias_chain(int links) {
    MessageBuilder m;
    m.header(0, static_cast<std::uint16_t>(links + 1)).question(kA);
    std::string owner = "host.example";
    for (int i = 1; i <= links; ++i) {
        std::string target = fmt::format("n{}.example", i);
        m.cname_record(owner, target);
        owner = std::move(target);
    }
    m.a_record(owner, 9);
    return m.bytes;
}

struct ScopeCase {
    const char* label;
    Bytes message;
    Result<DnsAnswer> expected;
};

// What of a response answers "host.example A IN": the question must be ours,
// and only records of the asked name and of its alias chain count.
TEST(AnswerFromMessage, TakesOnlyTheAnswerToTheQuestionAsked) {
    // The owner and target names from cname_record and a_record are written in full, so they can
    // differ in case from the question.
    const std::vector<ScopeCase> cases = {
        {"another name",
         MessageBuilder{}
             .header(0, 1)
             .name("evil.example")
             .u16(kA)
             .u16(1)
             .a_record("evil.example", 66)
             .bytes,
         fail("DNS answer is for another question: 'evil.example A IN' instead of 'host.example "
              "A IN'")},
        {"another type",
         MessageBuilder{}.header(0, 1).question(kAaaa).a_record("host.example", 66).bytes,
         fail("DNS answer is for another question: 'host.example AAAA IN' instead of "
              "'host.example A IN'")},
        {"another class",
         MessageBuilder{}
             .header(0, 1)
             .name("host.example")
             .u16(kA)
             .u16(3)
             .a_record("host.example", 66)
             .bytes,
         fail("DNS answer is for another question: 'host.example A CH' instead of 'host.example A "
              "IN'")},
        {"an unnamed type and class",
         MessageBuilder{}.header(0, 0).name("host.example").u16(99).u16(7).bytes,
         fail("DNS answer is for another question: 'host.example TYPE99 CLASS7' instead of "
              "'host.example A IN'")},
        {"no question", MessageBuilder{}.header(0, 1, false, 0).a_record("host.example", 66).bytes,
         fail("DNS answer holds 0 questions instead of 'host.example A IN'")},
        {"two questions",
         MessageBuilder{}
             .header(0, 0, false, 2)
             .question(kA)
             .name("evil.example")
             .u16(kA)
             .u16(1)
             .bytes,
         fail("DNS answer holds 2 questions instead of 'host.example A IN'")},
        // Would be cached as "no such name" for the name we asked about.
        {"does not exist, for another name",
         MessageBuilder{}.header(3, 0).name("evil.example").u16(kA).u16(1).bytes,
         fail("DNS answer is for another question: 'evil.example A IN' instead of 'host.example "
              "A IN'")},
        {"a failure code without a question", MessageBuilder{}.header(2, 0, false, 0).bytes,
         fail("DNS server responded with SERVFAIL")},
        {"names in another case",
         MessageBuilder{}
             .header(0, 1)
             .name("HOST.Example")
             .u16(kA)
             .u16(1)
             .a_record("Host.EXAMPLE", 1)
             .bytes,
         DnsAnswer{{"192.0.2.1"}, 60}},
        {"records of other names",
         MessageBuilder{}
             .header(0, 3)
             .question(kA)
             .a_record("evil.example", 66)
             .a_record("host.example", 1)
             .a_record("example", 67)
             .bytes,
         DnsAnswer{{"192.0.2.1"}, 60}},
        {"only records of other names",
         MessageBuilder{}.header(0, 1).question(kA).a_record("othername.example", 66).bytes,
         DnsAnswer{{}, 30}},
        // Order in the message plays no part; aliases off the chain lead nowhere.
        {"a chain beside a stray alias",
         MessageBuilder{}
             .header(0, 6)
             .question(kA)
             .a_record("END.example", 7)
             .cname_record("evil.example", "trap.example")
             .a_record("trap.example", 66)
             .cname_record("hop.example", "end.example")
             .cname_record("host.example", "Hop.Example")
             .a_record("hop.example", 8)
             .bytes,
         DnsAnswer{{"192.0.2.7", "192.0.2.8"}, 60}},
        {"an alias loop",
         MessageBuilder{}
             .header(0, 4)
             .question(kA)
             .cname_record("host.example", "loop.example")
             .cname_record("loop.example", "HOST.example")
             .cname_record("host.example", "trap.example")  // a second alias is not followed
             .a_record("trap.example", 66)
             .bytes,
         DnsAnswer{{}, 30}},
        {"an alias of itself",
         MessageBuilder{}
             .header(0, 2)
             .question(kA)
             .cname_record("host.example", "host.example")
             .a_record("host.example", 1)
             .bytes,
         DnsAnswer{{"192.0.2.1"}, 60}},
        {"a chain of a thousand aliases", long_alias_chain(1000), DnsAnswer{{"192.0.2.9"}, 60}},
    };
    for (const auto& [label, bytes, expected] : cases) {
        SCOPED_TRACE(label);
        auto message = decode_message(bytes);
        ASSERT_TRUE(message) << message.error();
        auto answer = answer_from_message(*message, host_example(RecordType::A), RecordType::A);
        // Success or failure is compared first, so a wrong kind of result is reported with its
        // error text or with "an answer".
        if (answer.has_value() != expected.has_value()) {
            ADD_FAILURE() << (answer ? "an answer" : answer.error());
        } else if (answer) {
            EXPECT_EQ(answer->records, expected->records);
            EXPECT_EQ(answer->ttl, expected->ttl);
        } else {
            EXPECT_EQ(answer.error(), expected.error());
        }
    }
}

// What of a response answers "host.example CNAME IN": the alias of the asked
// name alone, whatever other aliases come with it.
TEST(AnswerFromMessage, AnAliasQueryGivesOnlyTheAliasOfTheAskedName) {
    // For a CNAME question the owners are the asked name alone, so aliases of other names and the
    // target's own alias are never kept.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"an alias of another name", MessageBuilder{}
                                         .header(0, 2)
                                         .question(kCname)
                                         .cname_record("evil.example", "trap.example")
                                         .cname_record("host.example", "edge.example")
                                         .bytes},
        // The target's own alias answers another question.
        {"a chain past the asked name", MessageBuilder{}
                                            .header(0, 2)
                                            .question(kCname)
                                            .cname_record("host.example", "edge.example")
                                            .cname_record("edge.example", "origin.example")
                                            .bytes},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        auto message = decode_message(bytes);
        ASSERT_TRUE(message) << message.error();
        auto answer =
            answer_from_message(*message, host_example(RecordType::CNAME), RecordType::CNAME);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->records, std::vector<std::string>{"edge.example"});
        // 60 is the TTL cname_record writes.
        EXPECT_EQ(answer->ttl, 60u);
    }
}

TEST(DecodeMessage, ReadsHeaderFlags) {
    // The truncated flag sets TC; 0x1234 is the id header writes.
    auto message = decode_message(MessageBuilder{}.header(0, 0, true).question(kA).bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 0x1234);
    EXPECT_TRUE(message->is_response);
    EXPECT_TRUE(message->truncated);
}

TEST(DecodeMessage, RefusesCompressionLoopsAndForwardPointers) {
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"pointer to itself", MessageBuilder{}.header(0, 0).pointer(12).u16(kA).u16(1).bytes},
        {"forward pointer",
         MessageBuilder{}.header(0, 0).pointer(14).name("a").u16(1).u16(1).bytes},
        // 12: "a" then a pointer back to 12: each pass adds a label until the
        // length limit or the jump limit stops it.
        {"label then pointer back", MessageBuilder{}.header(0, 0).u8(1).raw("a").pointer(12).bytes},
        {"CNAME target loop",
         [] {
             MessageBuilder m;
             m.header(0, 1).question(kA).record_head(kCname, 1, 2);
             // The CNAME data is a pointer to its own offset, refused like the pointer to itself.
             m.pointer(static_cast<std::uint16_t>(m.bytes.size()));
             return m.bytes;
         }()},
        {"label type 01", MessageBuilder{}.header(0, 0).u8(0x41).u16(0).bytes},
    };
    for (const auto& [label, bytes] : cases) {
        EXPECT_FALSE(decode_message(bytes)) << label;
    }
}

// Every prefix, from empty to one byte short, must fail: the header's counts promise records the
// cut message no longer holds.
TEST(DecodeMessage, EveryTruncationOfAValidMessageIsRefused) {
    const Bytes whole = alias_chain();
    ASSERT_TRUE(decode_message(whole));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(decode_message(std::span(whole).first(length))) << length;
    }
}

// Five 60-byte labels make 1 + 5*61 = 306 wire bytes, more than 255.
TEST(DecodeMessage, NameLongerThan255BytesIsRefused) {
    MessageBuilder m;
    m.header(0, 0);
    for (int i = 0; i < 5; ++i) {
        m.u8(60).raw(std::string(60, 'x'));
    }
    m.u8(0).u16(kA).u16(1);
    EXPECT_FALSE(decode_message(m.bytes));
}

}  // namespace
}  // namespace zolve::dns::wire
