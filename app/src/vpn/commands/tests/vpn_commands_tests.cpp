/*
 * Checks the page-facing VPN command layer end to end against a RecordingBackend. Each case parses
 * the page's JSON arguments, runs the command to completion on a test runtime and compares the
 * answer with what the page would see. One test pins which argument texts are accepted and what
 * each refused one says. One pins the JSON each command answers with, and one pins which command
 * names are recognised. A refusal while parsing must leave the backend untouched, while a backend
 * failure still counts as one call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "recording_backend.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/vpn/vpn_commands.hpp"

namespace zolve::vpn {
namespace {

// Fixture holding one test runtime and the backend every invoke call runs against; tests replace
// backend_ so each case starts from an empty call record.
class VpnCommands : public ::testing::Test {
  protected:
    // The call's answer as the page sees it: the JSON, or "rejected: text".
    std::string invoke(const std::string& command, std::string_view args_json) {
        // Parsing can refuse the call on its own: the parse error text becomes the answer and
        // run_vpn_command is never reached, which the first test checks through an empty call
        // list.
        auto args = commands::PageArgs::parse(command, args_json);
        if (!args) {
            return "rejected: " + args.error();
        }
        // block_on drives the command's coroutine to completion on the test runtime, so the
        // backend call has been recorded by the time invoke returns.
        const CommandResult result = runtime_.block_on(run_vpn_command(backend_, std::move(*args)));
        // A success is dumped as compact JSON, e.g. a setting command answers null and a latency
        // of 12.5 answers 12.5; a failure keeps the backend's own text after the prefix.
        return result ? result->dump() : "rejected: " + result.error();
    }

    async::TestRuntime runtime_;
    std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
};

// One row of the argument table; call_or_rejection is read as a recorded backend call or as a
// refusal text, depending on whether invoke's answer carries the rejected prefix.
struct ArgumentCase {
    std::string command;
    std::string args;
    // The backend call made, or the rejection (then no call is made).
    std::string call_or_rejection;
};

TEST_F(VpnCommands, PageArgumentsAreReadStrictlyAndARefusedOneCallsNothing) {
    // The quoted ranges are those of signed and unsigned 64-bit integers; a value one past either
    // end is refused with the same text as a fraction, an exponent, a string or null.
    const std::string expiry_range =
        "must be an integer from -9223372036854775808 to 9223372036854775807";
    const std::string timeout_range = "must be an integer from 0 to 18446744073709551615";
    // The reported column depends only on where the value starts, not on what it is: in
    // {"expiresAtMs": the colon sits at column 15, so every refused expiry reports 15, and for
    // ping the colon after the host field is column 31.
    const auto bad_expiry = [&](std::string_view column) {
        return "invalid args `expiresAtMs` for command `vpn_set_session_expiry`: `expiresAtMs` " +
               expiry_range + " (line 1, column " + std::string(column) + ")";
    };
    const auto bad_timeout = [&](std::string_view column) {
        return "invalid args `timeoutMs` for command `vpn_ping`: `timeoutMs` " + timeout_range +
               " (line 1, column " + std::string(column) + ")";
    };
    const std::vector<ArgumentCase> cases{
        {"vpn_set_session_expiry", R"({"expiresAtMs":-1})", "set_session_expiry -1"},
        {"vpn_set_session_expiry", R"({"expiresAtMs":9223372036854775807})",
         "set_session_expiry 9223372036854775807"},
        {"vpn_set_session_expiry", R"({"expiresAtMs":9223372036854775808})", bad_expiry("15")},
        {"vpn_set_session_expiry", R"({"expiresAtMs":1.5})", bad_expiry("15")},
        {"vpn_set_session_expiry", R"({"expiresAtMs":1e3})", bad_expiry("15")},
        {"vpn_set_session_expiry", R"({"expiresAtMs":"5"})", bad_expiry("15")},
        {"vpn_set_session_expiry", R"({"expiresAtMs":null})", bad_expiry("15")},
        {"vpn_set_session_expiry", R"({})",
         "command vpn_set_session_expiry missing required key expiresAtMs"},
        {"vpn_ping", R"({"host":"10.0.0.1","timeoutMs":0})", "ping 10.0.0.1 0"},
        {"vpn_ping", R"({"host":"10.0.0.1","timeoutMs":18446744073709551615})",
         "ping 10.0.0.1 18446744073709551615"},
        {"vpn_ping", R"({"host":"10.0.0.1","timeoutMs":-1})", bad_timeout("31")},
        {"vpn_ping", R"({"host":"10.0.0.1","timeoutMs":18446744073709551616})", bad_timeout("31")},
        {"vpn_ping", R"({"host":"10.0.0.1","timeoutMs":1.0})", bad_timeout("31")},
        // host is read before timeoutMs.
        {"vpn_ping", R"({"timeoutMs":-1})", "command vpn_ping missing required key host"},
        {"vpn_ping", R"({"host":7,"timeoutMs":1})",
         "invalid args `host` for command `vpn_ping`: `host` must be a string (line 1, column 8)"},
        {"vpn_ping", R"({"host":"x"})", "command vpn_ping missing required key timeoutMs"},
        // The configuration is passed on as it is, JSON or not.
        {"vpn_save_config", R"({"configJson":"{not json"})", "save_config {not json"},
        {"vpn_save_config", R"({"configJson":{"a":1}})",
         "invalid args `configJson` for command `vpn_save_config`: `configJson` must be a "
         "string (line 1, column 14)"},
        {"vpn_save_config", R"({})", "command vpn_save_config missing required key configJson"},
        // Keys the command does not take are ignored.
        {"vpn_start", R"({"extra":[1]})", "start"},
        {"vpn_start", R"([])", "invalid args for command `vpn_start`: expected a JSON object"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command + " " + test.args);
        // A fresh backend per case, so calls made by an earlier case are not counted here.
        backend_ = std::make_shared<RecordingBackend>();
        const std::string answer = invoke(test.command, test.args);
        const auto calls = backend_->calls();
        // The prefix is 10 characters long, so substr(10) leaves the bare refusal text; a refused
        // call must have made no backend call at all.
        if (answer.starts_with("rejected: ")) {
            EXPECT_EQ(answer.substr(10), test.call_or_rejection);
            EXPECT_TRUE(calls.empty());
        } else {
            // An accepted call must reach the backend exactly once, with its arguments recorded as
            // the page gave them.
            EXPECT_EQ(calls, std::vector<std::string>{test.call_or_rejection});
        }
    }
}

// Pins what each command answers: setters and stop answer null, status answers its name as a JSON
// string, and ping answers the latency, or null when there is none or it is NaN or infinite. A
// backend failure becomes the refusal with the backend's text unchanged, quotes included.
TEST_F(VpnCommands, ResultsFollowTheCommandRules) {
    struct Case {
        std::string name;
        std::string command;
        std::string args;
        // Optional; an empty function leaves the backend's defaults in place.
        std::function<void(RecordingBackend&)> set_up;
        std::string answer;
    };
    const std::string refused = "The Zolve VPN service did not answer in time";
    const std::vector<Case> cases{
        {"setting succeeds", "vpn_save_config", R"({"configJson":"{}"})", {}, "null"},
        {"setting fails with the backend's text", "vpn_delete_config", "{}",
         [&](RecordingBackend& b) { b.outcome = fail(refused); }, "rejected: " + refused},
        {"start fails", "vpn_start", "{}",
         [](RecordingBackend& b) { b.outcome = fail("no \"engine\""); }, "rejected: no \"engine\""},
        {"stop", "vpn_stop", "{}", {}, "null"},
        {"expiry cleared", "vpn_clear_session_expiry", "{}", {}, "null"},
        {"status", "vpn_status", "{}",
         [](RecordingBackend& b) { b.status_answer = protocol::VpnStatus::Disconnecting; },
         "\"Disconnecting\""},
        {"latency", "vpn_ping", R"({"host":"h","timeoutMs":5})",
         [](RecordingBackend& b) { b.latency = 12.5; }, "12.5"},
        {"no latency", "vpn_ping", R"({"host":"h","timeoutMs":5})", {}, "null"},
        {"latency not a number", "vpn_ping", R"({"host":"h","timeoutMs":5})",
         [](RecordingBackend& b) { b.latency = std::nan(""); }, "null"},
        {"latency infinite", "vpn_ping", R"({"host":"h","timeoutMs":5})",
         [](RecordingBackend& b) { b.latency = std::numeric_limits<double>::infinity(); }, "null"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        backend_ = std::make_shared<RecordingBackend>();
        if (test.set_up) {
            test.set_up(*backend_);
        }
        EXPECT_EQ(invoke(test.command, test.args), test.answer);
        // Every command reaches the backend exactly once, whether it fails or not.
        EXPECT_EQ(backend_->calls().size(), 1u);
    }
}

// Names must equal one of the eight commands byte for byte: a different case, a trailing space, an
// unknown name or the empty string is not a VPN command.
TEST(VpnCommandNames, AreMatchedExactly) {
    for (const std::string_view name :
         {"vpn_save_config", "vpn_delete_config", "vpn_set_session_expiry",
          "vpn_clear_session_expiry", "vpn_start", "vpn_stop", "vpn_status", "vpn_ping"}) {
        EXPECT_TRUE(is_vpn_command(name)) << name;
    }
    for (const std::string_view name : {"VPN_START", "vpn_start ", "vpn_physical_address", ""}) {
        EXPECT_FALSE(is_vpn_command(name)) << name;
    }
}

}  // namespace
}  // namespace zolve::vpn
