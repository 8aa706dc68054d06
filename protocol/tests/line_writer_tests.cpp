/*
 * Checks that write_server_message_line and write_request_line produce exact JSON text lines, each
 * ending in one line feed. The server cases cover events, responses, the number forms of ids and
 * latencies, null for absent or non-finite latencies, and the escaping of quotes, control bytes
 * and bytes that are not UTF-8. Each written line is then parsed back with parse_server_message or
 * parse_request_envelope. A server line must write back to the same text. A request line must
 * parse to an envelope equal to the one that was written.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "zolve/protocol/line_parser.hpp"
#include "zolve/protocol/line_writer.hpp"

namespace zolve::protocol {
namespace {

using namespace std::literals;

// Both signs of infinity, and NaN, are expected to come out as a null latency rather than as a
// number.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The largest id must be written as all twenty digits, with no exponent and no rounding.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

ServerMessage answer(std::uint64_t id, Response body) {
    return ResponseEnvelope{id, std::move(body)};
}

// Every ping case shares id 3, so the expected lines differ only in the form of latencyMs.
ServerMessage ping_answer(std::optional<double> latency) {
    return answer(3, response::Ping{latency});
}

// Each expected line is followed by exactly one line feed.
struct ServerCase {
    ServerMessage message;
    std::string_view line;
};

TEST(LineWriterTest, ServerLinesHaveTheExactKeysEscapesAndNumberForms) {
    const ServerCase cases[] = {
        {Event{event::Status{VpnStatus::Disconnecting}},
         R"({"kind":"event","data":{"type":"status","status":"Disconnecting"}})"},
        {Event{vpn_errors::tunnel_dropped("x")},
         R"({"kind":"event","data":{"type":"error","code":"TUNNEL_DROPPED","severity":"warning",)"
         R"("message":"The VPN connection dropped; reconnecting. Reason: x"}})"},
        {Event{event::NeedsFreshConfig{}},
         R"({"kind":"event","data":{"type":"needsFreshConfig"}})"},
        {answer(kMaxId, response::Ok{}),
         R"({"kind":"response","data":{"id":18446744073709551615,"body":{"type":"ok"}}})"},
        {answer(0, response::Status{VpnStatus::Connected}),
         R"({"kind":"response","data":{"id":0,"body":{"type":"status","status":"Connected"}}})"},
        {ping_answer(std::nullopt),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":null}}})"},
        {ping_answer(kInfinity),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":null}}})"},
        {ping_answer(-kInfinity),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":null}}})"},
        {ping_answer(std::numeric_limits<double>::quiet_NaN()),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":null}}})"},
        {ping_answer(12.0),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":12.0}}})"},
        {ping_answer(0.5),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":0.5}}})"},
        {ping_answer(0.1),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":0.1}}})"},
        {ping_answer(1e300),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":1e+300}}})"},
        {ping_answer(-0.0),
         R"({"kind":"response","data":{"id":3,"body":{"type":"ping","latencyMs":-0.0}}})"},
        {answer(4, response::PhysicalAddress{}),
         R"({"kind":"response","data":{"id":4,"body":{"type":"physicalAddress","ip":null}}})"},
        {answer(4, response::PhysicalAddress{text::Ipv4Address{{192, 168, 1, 20}}}),
         R"({"kind":"response","data":{"id":4,"body":{"type":"physicalAddress",)"
         R"("ip":"192.168.1.20"}}})"},
        {answer(5, response::Error{"say \"hi\"\nMyanmar \xe1\x80\x99 caf\xc3\xa9"}),
         R"({"kind":"response","data":{"id":5,"body":{"type":"error",)"
         R"("message":"say \"hi\"\nMyanmar )"
         "\xe1\x80\x99 caf\xc3\xa9\"}}}"},
        {answer(6, response::Error{std::string("\\ \b\t\n\f\r \x01\x1f\x7f \0 /"sv)}),
         R"({"kind":"response","data":{"id":6,"body":{"type":"error",)"
         R"("message":"\\ \b\t\n\f\r \u0001\u001f)"
         "\x7f"
         R"( \u0000 /"}}})"},
        // DEL and the line and paragraph separators go out as they are.
        {answer(8, response::Error{"a\x7f\xe2\x80\xa8\xe2\x80\xa9"}),
         R"({"kind":"response","data":{"id":8,"body":{"type":"error","message":"a)"
         "\x7f\xe2\x80\xa8\xe2\x80\xa9\"}}}"},
        // Bytes that are not UTF-8 (a child's output, say) still make a
        // line the desktop side can read.
        {answer(7, response::Error{"bad \xff end"}),
         R"({"kind":"response","data":{"id":7,"body":{"type":"error","message":"bad )"
         "\xef\xbf\xbd"
         R"( end"}}})"},
    };
    for (const auto& c : cases) {
        const std::string line = write_server_message_line(c.message);
        // The expected text carries no line feed of its own, so this checks that exactly one is
        // appended.
        EXPECT_EQ(line, std::string(c.line) + "\n");
        // What is written reads back (NaN and infinities as null).
        const auto read = parse_server_message(line);
        // ASSERT returns from the whole test on a parse failure, and the streamed error says why
        // the line was refused.
        ASSERT_TRUE(read) << read.error();
        // The rewritten text is compared rather than the parsed message, so the NaN and infinity
        // cases pass: they read back as a null latency that writes the same line.
        EXPECT_EQ(write_server_message_line(*read), line);
    }
}

struct RequestCase {
    RequestEnvelope envelope;
    std::string_view line;
};

TEST(LineWriterTest, RequestLinesPutIdThenBodyAndFieldsInDeclaredOrder) {
    // Request lines have no kind wrapper; id comes first, then body with type leading. Extreme
    // integers go out in full: int64 minimum for expiresAtMs, and uint64 maximum for both id and
    // timeoutMs. The configJson string keeps its inner quotes escaped.
    const RequestCase cases[] = {
        {{1, request::Status{}}, R"({"id":1,"body":{"type":"status"}})"},
        {{2, request::SaveConfig{"{\"log\":{}}"}},
         R"({"id":2,"body":{"type":"saveConfig","configJson":"{\"log\":{}}"}})"},
        {{3, request::DeleteConfig{}}, R"({"id":3,"body":{"type":"deleteConfig"}})"},
        {{4, request::SetSessionExpiry{-1}},
         R"({"id":4,"body":{"type":"setSessionExpiry","expiresAtMs":-1}})"},
        {{5, request::SetSessionExpiry{std::numeric_limits<std::int64_t>::min()}},
         R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":-9223372036854775808}})"},
        {{6, request::ClearSessionExpiry{}}, R"({"id":6,"body":{"type":"clearSessionExpiry"}})"},
        {{7, request::Start{}}, R"({"id":7,"body":{"type":"start"}})"},
        {{8, request::Stop{}}, R"({"id":8,"body":{"type":"stop"}})"},
        {{kMaxId, request::Ping{"1.1.1.1", kMaxId}},
         R"({"id":18446744073709551615,"body":{"type":"ping","host":"1.1.1.1",)"
         R"("timeoutMs":18446744073709551615}})"},
        {{10, request::PhysicalAddress{}}, R"({"id":10,"body":{"type":"physicalAddress"}})"},
    };
    for (const auto& c : cases) {
        const std::string line = write_request_line(c.envelope);
        EXPECT_EQ(line, std::string(c.line) + "\n");
        const auto read = parse_request_envelope(line);
        ASSERT_TRUE(read) << read.error();
        // A request is compared by envelope equality after parsing, so every field must survive
        // the round trip, not just the text.
        EXPECT_EQ(*read, c.envelope);
    }
}

}  // namespace
}  // namespace zolve::protocol
