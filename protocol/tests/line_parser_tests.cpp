/*
 * Tests the line readers against tables of cases: read_request_line for the lines the service
 * receives, and parse_server_message for the lines the desktop side reads back. Each entry either
 * gives the value a line must decode to or a substring its refusal must contain, and a loop checks
 * every entry under a SCOPED_TRACE of its line. Further tests check that refusals never repeat
 * content from the line, and that lines holding only white space come back as BlankLine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zolve/protocol/line_parser.hpp"
#include "zolve/protocol/request_line_reader.hpp"

namespace zolve::protocol {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One request line and what the service makes of it: the request, or the id
// and a part of the description of an invalid line.
struct RequestReadCase {
    // Raw bytes of one line, which may hold invalid UTF-8 or an embedded NUL. The NUL case is
    // built with an explicit length of 36: 33 bytes of object, the NUL at index 33 (column 34),
    // then "{}".
    std::string line;
    // Set for a line that must be accepted; nullopt marks a refusal, which the other two fields
    // describe.
    std::optional<RequestEnvelope> request;
    // Id the refusal must answer with. It is 0 where the line's own id could not be read, as for
    // an id of -1, "5", 1e2 or a duplicated id key.
    std::uint64_t invalid_id = 0;
    // Substring expected in the refusal message; empty for accepted lines.
    std::string_view fault = {};
};

// Builds an accepting case; invalid_id and fault keep their defaults.
RequestReadCase accepts(std::string line, RequestEnvelope request) {
    return {std::move(line), std::move(request)};
}

// Builds a case whose outcome must be an InvalidRequestLine with this id.
RequestReadCase refuses(std::string line, std::uint64_t id, std::string_view fault) {
    return {std::move(line), std::nullopt, id, fault};
}

TEST(RequestLineTest, ReadsRequestsByTheReadingRules) {
    // Cases cover keys in any order, unknown keys skipped however deep their value, inclusive
    // int64 and uint64 bounds with one past each refused, ids that must be plain non-negative
    // integers, missing, duplicated and mistyped fields, case-sensitive type names, text that is
    // not exactly one JSON object, nesting too deep, and UTF-8 handling. When the body is bad but
    // the id reads cleanly, the refusal keeps that id, as in the nesting case that still answers
    // 9.
    const RequestReadCase cases[] = {
        // Keys in any order; unknown keys skipped whatever their value.
        accepts(R"({"id":1,"body":{"configJson":"{}","type":"saveConfig"}})",
                {1, request::SaveConfig{"{}"}}),
        accepts(R"({"body":{"type":"status"},"id":7})", {7, request::Status{}}),
        accepts(R"({"id":2,"body":{"type":"start","extra":{"deep":[1,{"x":null}]}}})",
                {2, request::Start{}}),
        accepts(R"({"trace":[true],"id":3,"body":{"type":"stop","host":5}})", {3, request::Stop{}}),
        accepts(R"({"id":4,"body":{"type":"deleteConfig"}})", {4, request::DeleteConfig{}}),
        accepts(R"({"id":4,"body":{"type":"clearSessionExpiry"}})",
                {4, request::ClearSessionExpiry{}}),
        accepts(R"({"id":4,"body":{"type":"physicalAddress"}})", {4, request::PhysicalAddress{}}),
        // Exact integer ranges.
        accepts(R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":-1}})",
                {5, request::SetSessionExpiry{-1}}),
        accepts(R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":-9223372036854775808}})",
                {5, request::SetSessionExpiry{INT64_MIN}}),
        accepts(R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":9223372036854775807}})",
                {5, request::SetSessionExpiry{INT64_MAX}}),
        refuses(R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":9223372036854775808}})",
                5, "`body.expiresAtMs` must be an integer from -9223372036854775808"),
        refuses(R"({"id":5,"body":{"type":"setSessionExpiry","expiresAtMs":1.0}})", 5,
                "`body.expiresAtMs`"),
        accepts(R"({"id":18446744073709551615,"body":{"type":"status"}})",
                {UINT64_MAX, request::Status{}}),
        refuses(R"({"id":18446744073709551616,"body":{"type":"status"}})", 0, "`id` must be"),
        refuses(R"({"id":-1,"body":{"type":"status"}})", 0, "`id` must be"),
        refuses(R"({"id":1.0,"body":{"type":"status"}})", 0, "`id` must be"),
        refuses(R"({"id":1e2,"body":{"type":"status"}})", 0, "`id` must be"),
        refuses(R"({"id":"5","body":{"type":"status"}})", 0, "`id` must be"),
        refuses(R"({"body":{"type":"status"}})", 0, "missing field `id`"),
        refuses(R"({"body":{"type":"status","id":5}})", 0, "missing field `id`"),
        accepts(
            R"({"id":9,"body":{"type":"ping","host":"1.1.1.1","timeoutMs":18446744073709551615}})",
            {9, request::Ping{"1.1.1.1", UINT64_MAX}}),
        refuses(R"({"id":5,"body":{"type":"ping","host":"1.1.1.1"}})", 5,
                "missing field `body.timeoutMs`"),
        refuses(R"({"id":9,"body":{"type":"ping","host":"a","timeoutMs":-1}})", 9,
                "`body.timeoutMs` must be an integer from 0"),
        refuses(R"({"id":9,"body":{"type":"ping","host":"a","timeoutMs":1.5}})", 9,
                "`body.timeoutMs`"),
        refuses(R"({"id":9,"body":{"type":"ping","host":7,"timeoutMs":1}})", 9,
                "`body.host` must be a string"),
        // Missing, duplicated, mistyped and unknown.
        refuses(R"({"id":9,"body":{"type":"ping","host":"a","host":"b","timeoutMs":1}})", 9,
                "duplicate key"),
        refuses(R"({"id":9,"id":9,"body":{"type":"status"}})", 0, "duplicate key"),
        refuses(R"({"id":9,"body":{"type":"status","type":"start"}})", 9, "duplicate key"),
        refuses(R"({"id":9,"body":{"type":"reboot"}})", 9, "`body.type` is not a known request"),
        refuses(R"({"id":9,"body":{"type":"Status"}})", 9, "`body.type` is not a known request"),
        refuses(R"({"id":9,"body":{}})", 9, "missing field `body.type`"),
        refuses(R"({"id":9,"body":{"type":null}})", 9, "`body.type` must be a string"),
        refuses(R"({"id":9,"body":"status"})", 9, "`body` must be an object"),
        refuses(R"({"id":9})", 9, "missing field `body`"),
        refuses(R"({"id":9,"body":{"type":"saveConfig","configJson":{"log":{}}}})", 9,
                "`body.configJson` must be a string"),
        refuses(R"({"id":9,"body":{"type":"saveConfig"}})", 9, "missing field `body.configJson`"),
        // Not JSON, or not one JSON object.
        refuses("hello", 0, "not valid JSON"),
        refuses(R"([{"id":9,"body":{"type":"status"}}])", 0, "expected a JSON object"),
        refuses(R"({"id":9,"body":{"type":"status"}} {})", 0, "not valid JSON"),
        refuses(R"({"id":9,"body":{"type":"status"})", 0, "not valid JSON"),
        refuses("\"status\"", 0, "expected a JSON object"),
        refuses(std::string("{\"id\":5,\"body\":{\"type\":\"status\"}}\0{}", 36), 0,
                "not valid JSON (line 1, column 34)"),
        // Too deep for the reader, yet the id is plain to see.
        refuses(R"({"id":9,"body":{"type":"start","x":)" + std::string(300, '[') +
                    std::string(300, ']') + "}}",
                9, "nested deeper"),
        // Unicode white space around the line and bytes that are not UTF-8.
        accepts("\t \xc2\xa0{\"id\":1,\"body\":{\"type\":\"status\"}}\xe3\x80\x80\r\n",
                {1, request::Status{}}),
        accepts("{\"id\":1,\"body\":{\"type\":\"saveConfig\",\"configJson\":\"a\xff\"}}",
                {1, request::SaveConfig{"a\xef\xbf\xbd"}}),
        accepts(R"({"id":1,"body":{"type":"ping","host":"caf\u00e9\n","timeoutMs":0}})",
                {1, request::Ping{"caf\xc3\xa9\n", 0}}),
    };
    // Each case is read on its own. The trace is cut to 120 characters because the nesting case
    // runs past 600.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 120));
        const RequestLineOutcome outcome = read_request_line(c.line);
        // An accepted case must decode to an IncomingRequest with the same id and request body.
        if (c.request) {
            const auto* got = std::get_if<IncomingRequest>(&outcome);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->id, c.request->id);
            EXPECT_EQ(got->request, c.request->body);
        } else {
            // A refused case must decode to an InvalidRequestLine, never to a BlankLine or an
            // IncomingRequest.
            const auto* got = std::get_if<InvalidRequestLine>(&outcome);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->id, c.invalid_id);
            // Every refusal starts with the same prefix, followed by the parser's own description.
            EXPECT_THAT(got->message, StartsWith("invalid request: "));
            EXPECT_THAT(got->message, HasSubstr(c.fault));
            // answer() must turn the refusal into an Error response that carries the same id and
            // the full message.
            EXPECT_EQ(got->answer(),
                      (ResponseEnvelope{c.invalid_id, response::Error{got->message}}));
        }
    }
}

// Lines holding only white space, including an empty one, must read as BlankLine rather than as
// invalid JSON.
TEST(RequestLineTest, BlankLinesAreIgnored) {
    // Mixes ASCII spaces, tabs and line ends, multibyte UTF-8 white space, and the vertical tab
    // and form feed control characters; trimming must remove all of them.
    for (std::string_view line : {"", "\n", "   \t\r\n", "\xe2\x80\x83\xc2\x85\n", "\x0b\x0c"}) {
        EXPECT_EQ(read_request_line(line), RequestLineOutcome{BlankLine{}}) << line;
    }
}

// A broken saveConfig line carries the user's server credentials; neither the
// answer nor the log line may repeat any of it.
TEST(RequestLineTest, FaultDescriptionsNeverQuoteTheLine) {
    // Each line fails at a different step: an object left unclosed, a configJson given as an
    // object, a bad escape, an unknown type, a duplicated key, an id given as a string, a
    // misspelled literal, a malformed number and text that is not JSON. This covers each path that
    // writes a fault description.
    const std::string_view lines[] = {
        R"({"id":1,"body":{"type":"saveConfig","configJson":"{\"password\":\"hunter2\",\"address\":\"203.0.113.7\"}")",
        R"({"id":1,"body":{"type":"saveConfig","configJson":{"password":"hunter2","address":"203.0.113.7"}}})",
        R"({"id":1,"body":{"type":"saveConfig","configJson":"{\"password\":\"hunter2\x\"}"}})",
        R"({"id":1,"body":{"type":"hunter2","configJson":"203.0.113.7"}})",
        R"({"id":1,"body":{"type":"saveConfig","hunter2":1,"hunter2":2,"configJson":"203.0.113.7"}})",
        R"({"id":"hunter2","body":{"type":"saveConfig","configJson":"203.0.113.7"}})",
        R"({"id":1,"body":{"type":"saveConfig","configJson":"203.0.113.7","hunter2":tru}})",
        R"({"hunter2": 203.0.113.7})",
        R"(hunter2 203.0.113.7)",
    };
    // The checks look for the planted markers wherever they sit in the line: as a key, a value, a
    // type name or bare text.
    for (const auto line : lines) {
        SCOPED_TRACE(line);
        const auto outcome = read_request_line(line);
        const auto* invalid = std::get_if<InvalidRequestLine>(&outcome);
        ASSERT_NE(invalid, nullptr);
        EXPECT_THAT(invalid->message, Not(HasSubstr("hunter2")));
        EXPECT_THAT(invalid->message, Not(HasSubstr("203.0.113")));
        EXPECT_THAT(invalid->message, Not(HasSubstr("password")));
    }
}

// What the desktop side reads from the service.
struct ServerReadCase {
    // Kept as a view, so each entry points at a string literal.
    std::string_view line;
    // Expected decoded message, or nullopt when parse_server_message must fail.
    std::optional<ServerMessage> message;
    // Substring expected in the parse error; empty for readable lines.
    std::string_view fault = {};
};

// Builds a case that must decode to exactly this message.
ServerReadCase reads(std::string_view line, ServerMessage message) {
    return {line, std::move(message)};
}

// Builds a case that must fail with an error containing fault.
ServerReadCase refused(std::string_view line, std::string_view fault) {
    return {line, std::nullopt, fault};
}

// Wraps an id and a response body as the ResponseEnvelope alternative of ServerMessage, so cases
// compare against a whole message.
ServerMessage answer(std::uint64_t id, Response body) {
    return ResponseEnvelope{id, std::move(body)};
}

TEST(ServerMessageTest, ReadsServiceLinesByTheReadingRules) {
    // Cases show several rules. latencyMs reads as empty when absent or null, is kept up to 1e308
    // and is refused as a string. ip is accepted only as a dotted IPv4 address without leading
    // zeros. Status and severity names match case-sensitively. needsFreshConfig is valid as an
    // event but not as a response. An unknown key such as an event's "id" is skipped, and kind is
    // limited to "response" or "event". Errors name each field by its full path from the line's
    // root, such as `data.body.latencyMs`.
    const ServerReadCase cases[] = {
        reads(R"({"data":{"body":{"latencyMs":3,"type":"ping"},"id":2},"kind":"response"})",
              answer(2, response::Ping{3.0})),
        reads(R"({"kind":"response","data":{"id":2,"body":{"type":"ping"}}})",
              answer(2, response::Ping{})),
        reads(R"({"kind":"response","data":{"id":2,"body":{"type":"ping","latencyMs":null}}})",
              answer(2, response::Ping{})),
        reads(R"({"kind":"response","data":{"id":2,"body":{"type":"ping","latencyMs":1e308}}})",
              answer(2, response::Ping{1e308})),
        refused(R"({"kind":"response","data":{"id":2,"body":{"type":"ping","latencyMs":"3"}}})",
                "`data.body.latencyMs` must be a number or null"),
        reads(R"({"kind":"response","data":{"id":2,"body":{"type":"physicalAddress"}}})",
              answer(2, response::PhysicalAddress{})),
        reads(
            R"({"kind":"response","data":{"id":2,"body":{"type":"physicalAddress","ip":"10.0.0.1"}}})",
            answer(2, response::PhysicalAddress{text::Ipv4Address{{10, 0, 0, 1}}})),
        refused(
            R"({"kind":"response","data":{"id":2,"body":{"type":"physicalAddress","ip":"010.0.0.1"}}})",
            "`data.body.ip` must be null or a dotted IPv4 address"),
        refused(
            R"({"kind":"response","data":{"id":2,"body":{"type":"physicalAddress","ip":"::1"}}})",
            "`data.body.ip`"),
        refused(R"({"kind":"response","data":{"id":2,"body":{"type":"physicalAddress","ip":5}}})",
                "`data.body.ip`"),
        reads(
            R"({"kind":"response","data":{"id":1,"body":{"type":"status","status":"Connecting"}}})",
            answer(1, response::Status{VpnStatus::Connecting})),
        refused(
            R"({"kind":"response","data":{"id":1,"body":{"type":"status","status":"connecting"}}})",
            "`data.body.status` is not a known status"),
        reads(R"({"kind":"response","data":{"id":1,"body":{"type":"error","message":"no"}}})",
              answer(1, response::Error{"no"})),
        refused(R"({"kind":"response","data":{"body":{"type":"ok"}}})", "missing field `data.id`"),
        refused(R"({"kind":"response","data":{"id":1,"body":{"type":"needsFreshConfig"}}})",
                "`data.body.type` is not a known response type"),
        reads(R"({"kind":"event","data":{"status":"Disconnected","type":"status","id":4}})",
              Event{event::Status{VpnStatus::Disconnected}}),
        reads(
            R"({"kind":"event","data":{"message":"m","severity":"warning","code":"X","type":"error"}})",
            Event{VpnError::warning("X", "m")}),
        refused(
            R"({"kind":"event","data":{"type":"error","code":"X","severity":"fatal","message":"m"}})",
            "`data.severity` must be \"error\" or \"warning\""),
        refused(R"({"kind":"event","data":{"type":"error","code":"X","message":"m"}})",
                "missing field `data.severity`"),
        reads(R"({"kind":"event","data":{"type":"needsFreshConfig"}})",
              Event{event::NeedsFreshConfig{}}),
        refused(R"({"kind":"event","data":{"type":"ok"}})",
                "`data.type` is not a known event type"),
        refused(R"({"kind":"notice","data":{"type":"status","status":"Connected"}})",
                "`kind` must be \"response\" or \"event\""),
        refused(R"({"data":{"type":"needsFreshConfig"}})", "missing field `kind`"),
        refused(R"({"kind":"event"})", "missing field `data`"),
        refused(R"({"kind":"event","kind":"event","data":{"type":"needsFreshConfig"}})",
                "duplicate key"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = parse_server_message(c.line);
        if (c.message) {
            // On an unexpected refusal the parser's error text is printed, so the failure shows
            // why.
            ASSERT_TRUE(read) << read.error();
            // Accepted lines must equal the expected message as a whole, including the response
            // id.
            EXPECT_EQ(*read, *c.message);
        } else {
            ASSERT_FALSE(read);
            // Only a substring is checked, so the message may carry more context, such as a
            // position.
            EXPECT_THAT(read.error(), HasSubstr(c.fault));
        }
    }
}

}  // namespace
}  // namespace zolve::protocol
