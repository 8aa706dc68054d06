// The command table against the contract the page is built from: every
// command the page may call, its arguments, where it runs and the texts of
// its failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "recording_backend.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/commands/command_table.hpp"
#include "zolve/dns/dns_command_rows.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/shell/window_commands.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/speed_test_clients.hpp"
#include "zolve/transport/speed_test_command_rows.hpp"
#include "zolve/transport/transport_command_rows.hpp"
#include "zolve/vpn/vpn_command_rows.hpp"

namespace zolve::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An upstream that never answers: no test here may reach a server.
class NoUpstream final : public dns::DnsUpstream {
  public:
    // Every query fails at once with a fixed text, so any row that would resolve a name gets an
    // error back and never waits on the network.
    async::Awaitable<Result<dns::DnsAnswer>> query(const dns::DnsServer&, std::string_view,
                                                   dns::RecordType) override {
        co_return fail("no upstream in this test");
    }
};

// Reads the contract from the path built in as ZOLVE_DESKTOP_CONTRACT; a missing, empty or
// malformed file makes the parse throw, which fails the calling test instead of letting it pass
// over zero commands.
nlohmann::json contract() {
    std::ifstream file(ZOLVE_DESKTOP_CONTRACT);
    return nlohmann::json::parse(file);
}

// Rows that join with their own modules; until then they are not found.
const std::set<std::string> kRowsOfLaterModules{"update_install"};

// A value of the argument's own type, so that only the missing key fails.
nlohmann::json filler_for(const std::string& key) {
    if (key == "servers") {
        return nlohmann::json::array();
    }
    // Worked cases: "servers" gets [], "count" gets 1, "bypassVpn" gets false, and any other key
    // such as "host" gets "x", so the reply can only name the key that was left out.
    if (key == "count" || key == "uploadBytes" || key == "timeoutMs") {
        return 1;
    }
    if (key == "bypassVpn") {
        return false;
    }
    return "x";
}

// The thread the responder ran on lets a test tell rows answered on the caller's thread from rows
// run as runtime tasks.
struct Answer {
    InvokeReply reply;
    std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Dereferencing the start result assumes the runtime started; the resolver is managed
        // before the HTTP client and speed-test clients that are built from it.
        runtime_ = std::move(*async::Runtime::start({.worker_threads = 2, .blocking_threads = 2}));
        resolver_.emplace(std::make_shared<NoUpstream>(), time::real_time());
        state_.manage(*resolver_);
        state_.manage(*transport::HttpClient::build(transport::http_client_builder(*resolver_)));
        // Managed under the VpnBackend base type so the vpn rows find it, while backend_ keeps the
        // recording type whose calls the tests read.
        state_.manage(std::shared_ptr<vpn::VpnBackend>(backend_));
        state_.manage(transport::SpeedTestClients(*resolver_));
        dispatcher_.emplace(state_, runtime_->executor());
        // Each ASSERT_TRUE stops SetUp if a module's rows fail to add, for example when a name is
        // registered twice.
        ASSERT_TRUE(dispatcher_->add_rows(transport::transport_command_rows(
            {.waves = {std::make_shared<NoUpstream>(), time::real_time()}})));
        ASSERT_TRUE(dispatcher_->add_rows(dns::dns_command_rows(diagnostics_)));
        ASSERT_TRUE(dispatcher_->add_rows(shell::window_command_rows([this] { ++shown_; })));
        ASSERT_TRUE(dispatcher_->add_rows(vpn::vpn_command_rows()));
        ASSERT_TRUE(dispatcher_->add_rows(transport::speed_test_command_rows()));
    }
    // Runs before the fixture's members are destroyed, so the runtime is stopped while resolver_,
    // state_ and backend_ still exist.
    void TearDown() override { runtime_->shutdown(); }

    // Calls the command; nullopt when no row took it. A taken call's answer
    // is awaited, and whether it came before handle_invoke returned is kept.
    std::optional<Answer> invoke(const std::string& command, std::string_view args_json,
                                 bool* answered_at_once = nullptr) {
        // Held by shared_ptr so the Responder, which may fire on a runtime thread, keeps the
        // promise alive on its own.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        // The window label is "main"; args_json must be valid JSON because the parse result is
        // dereferenced.
        InvokeCall call{command, "main", std::move(*json::parse(args_json)),
                        Responder([promise](InvokeReply reply) {
                            promise->set_value({std::move(reply), std::this_thread::get_id()});
                        })};
        // A call no row took must still be unanswered; answering it here with the not-found text
        // also stops the Responder from replying with kUnansweredCall when it is dropped.
        if (!dispatcher_->handle_invoke(call)) {
            EXPECT_FALSE(call.responder.answered());
            call.responder.answer(InvokeReply::error_text(command_not_found(command)));
            return std::nullopt;
        }
        // A zero wait checks readiness without blocking: ready means the row answered inside
        // handle_invoke.
        if (answered_at_once) {
            *answered_at_once =
                answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }
        // Blocks until the responder fires, whether a row answers or the Responder is dropped and
        // replies with kUnansweredCall.
        return answer.get();
    }

    std::unique_ptr<async::Runtime> runtime_;
    std::optional<dns::DohResolver> resolver_;
    AppState state_;
    std::optional<CommandDispatcher> dispatcher_;
    std::ostringstream diagnostics_;
    // Counts the calls that window_show makes through the callback handed to window_command_rows.
    int shown_ = 0;
    std::shared_ptr<vpn::RecordingBackend> backend_ = std::make_shared<vpn::RecordingBackend>();
};

// Names must match exactly: for "window_show", both "Window_show" and "window_show " must be
// unknown, and "runs": "main" in the contract must agree with runs_on_main_thread.
TEST_F(DispatcherTest, EveryContractCommandIsTakenExactlyByNameAndRunsWhereTheContractSays) {
    const nlohmann::json commands = contract()["commands"];
    for (const auto& command : commands) {
        const std::string name = command["name"];
        SCOPED_TRACE(name);
        if (kRowsOfLaterModules.contains(name)) {
            EXPECT_FALSE(dispatcher_->has_command(name));
            continue;
        }
        ASSERT_TRUE(dispatcher_->has_command(name));
        EXPECT_EQ(dispatcher_->runs_on_main_thread(name), command["runs"] == "main");
        std::string upper = name;
        upper[0] = static_cast<char>(std::toupper(upper[0]));
        EXPECT_FALSE(dispatcher_->has_command(upper));
        EXPECT_FALSE(dispatcher_->has_command(name + " "));
    }
    // Not taken, so invoke returns nullopt, and the text the page gets is checked literally.
    EXPECT_EQ(invoke("Window_show", "{}"), std::nullopt);
    EXPECT_EQ(command_not_found("Window_show"), "Command Window_show not found");
}

// A command with args [host, timeoutMs] is called once as {"timeoutMs":1} and once as
// {"host":"x"}, and each call must fail with the exact missing-key text.
TEST_F(DispatcherTest, EachRequiredKeyMissingIsRejectedWithItsNameAndRunsNothing) {
    const nlohmann::json commands = contract()["commands"];
    for (const auto& command : commands) {
        const std::string name = command["name"];
        if (kRowsOfLaterModules.contains(name)) {
            continue;
        }
        for (const std::string key : command["args"]) {
            SCOPED_TRACE(name + " without " + key);
            nlohmann::json args = nlohmann::json::object();
            for (const std::string other : command["args"]) {
                if (other != key) {
                    args[other] = filler_for(other);
                }
            }
            auto answer = invoke(name, args.dump());
            ASSERT_TRUE(answer);
            EXPECT_FALSE(answer->reply.ok);
            EXPECT_EQ(answer->reply.json,
                      nlohmann::json(fmt::format("command {} missing required key {}", name, key))
                          .dump());
        }
    }
    // No rejected call may reach the backend, so its record stays empty.
    EXPECT_TRUE(backend_->calls().empty());
}

// window_show answers before handle_invoke returns, on the test's own thread; vpn_status answers
// from another thread, with the status as a JSON string.
TEST_F(DispatcherTest, MainThreadRowsAnswerBeforeReturningAndTasksOnTheRuntime) {
    bool at_once = false;
    auto shown = invoke("window_show", "{}", &at_once);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(at_once);
    EXPECT_EQ(shown->thread, std::this_thread::get_id());
    EXPECT_EQ(shown->reply, InvokeReply::null());
    EXPECT_EQ(shown_, 1);

    auto status = invoke("vpn_status", "{}");
    ASSERT_TRUE(status);
    EXPECT_NE(status->thread, std::this_thread::get_id());
    EXPECT_EQ(status->reply, InvokeReply::value(R"("Disconnected")"));
}

TEST_F(DispatcherTest, DnsSetEnabledLogsADisableAndRefusesAText) {
    // Enabling is silent, disabling is accepted but only logged, and the string "false" is refused
    // because only a JSON boolean is read.
    EXPECT_EQ(invoke("dns_set_enabled", R"({"enabled": true})")->reply, InvokeReply::null());
    EXPECT_EQ(diagnostics_.str(), "");
    EXPECT_EQ(invoke("dns_set_enabled", R"({"enabled": false})")->reply, InvokeReply::null());
    EXPECT_EQ(diagnostics_.str(),
              "dns: ignoring a request to disable the DoH resolver; the system resolver is never "
              "used\n");
    auto text = invoke("dns_set_enabled", R"({"enabled": "false"})")->reply;
    EXPECT_FALSE(text.ok);
    EXPECT_THAT(text.json, StartsWith("\"invalid args `enabled` for command `dns_set_enabled`: "
                                      "`enabled` must be true or false"));
}

// One server is applied; a negative retry and an empty server list are both refused, and the
// refused empty list leaves the earlier single server in place.
TEST_F(DispatcherTest, DnsConfigureAppliesOrSaysWhy) {
    EXPECT_EQ(invoke("dns_configure", R"({"config": {"servers": ["1.1.1.1"]}})")->reply,
              InvokeReply::null());
    EXPECT_EQ(resolver_->settings().servers->size(), 1U);
    auto bad = invoke("dns_configure", R"({"config": {"retry": -1}})")->reply;
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.json, StartsWith("\"invalid args `config` for command `dns_configure`: "));
    auto empty = invoke("dns_configure", R"({"config": {"servers": []}})")->reply;
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(resolver_->settings().servers->size(), 1U);
}

// A plain http URL fails with an error object carrying code ERR_NETWORK; a req without its url
// fails earlier, as a quoted text from argument reading.
TEST_F(DispatcherTest, HttpRequestFailsWithItsErrorObjectAndReadFaultsAsText) {
    auto blocked = invoke("http_request",
                          R"({"req": {"method": "GET", "url": "http://a.example/", "headers": {},
                                      "timeoutMs": 0}})")
                       ->reply;
    EXPECT_FALSE(blocked.ok);
    auto error = nlohmann::json::parse(blocked.json);
    EXPECT_EQ(error["code"], "ERR_NETWORK");
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("only https"));

    auto unreadable = invoke("http_request", R"({"req": {"method": "GET"}})")->reply;
    EXPECT_FALSE(unreadable.ok);
    EXPECT_THAT(unreadable.json, StartsWith("\"invalid args `req` for command `http_request`: "));
}

// An empty server list is answered with a text before any query is made; a non-text entry fails
// while the arguments are read.
TEST_F(DispatcherTest, DnsResolveChecksItsArgumentsBeforeAsking) {
    auto no_servers =
        invoke("dns_resolve", R"({"hostname": "a.example", "recordType": "A", "servers": []})");
    EXPECT_EQ(no_servers->reply, InvokeReply::error_text("no valid DNS servers"));
    auto bad_list =
        invoke("dns_resolve", R"({"hostname": "a.example", "recordType": "A", "servers": [1]})");
    EXPECT_THAT(bad_list->reply.json,
                StartsWith("\"invalid args `servers` for command `dns_resolve`: "));
}

// Page numbers are doubles and cannot carry these; JSON text can.
TEST_F(DispatcherTest, SixtyFourBitIntegersPassExactlyAsJsonText) {
    // The extremes of int64 and the uint64 maximum for timeoutMs must reach the backend digit for
    // digit, as its recorded calls show.
    EXPECT_EQ(invoke("vpn_set_session_expiry", R"({"expiresAtMs": 9223372036854775807})")->reply,
              InvokeReply::null());
    EXPECT_EQ(invoke("vpn_set_session_expiry", R"({"expiresAtMs": -9223372036854775808})")->reply,
              InvokeReply::null());
    EXPECT_EQ(invoke("vpn_ping", R"({"host": "h", "timeoutMs": 18446744073709551615})")->reply,
              InvokeReply::null());
    EXPECT_EQ(backend_->calls(),
              (std::vector<std::string>{"set_session_expiry 9223372036854775807",
                                        "set_session_expiry -9223372036854775808",
                                        "ping h 18446744073709551615"}));
    // 1.5 is not an integer and 9223372036854775808 is one past the int64 maximum; both are
    // refused, and the backend still has exactly the three earlier calls.
    for (const std::string_view args :
         {R"({"expiresAtMs": 1.5})", R"({"expiresAtMs": 9223372036854775808})"}) {
        EXPECT_THAT(invoke("vpn_set_session_expiry", args)->reply.json,
                    StartsWith("\"invalid args `expiresAtMs` for command "
                               "`vpn_set_session_expiry`: "))
            << args;
    }
    EXPECT_EQ(backend_->calls().size(), 3U);
}

TEST_F(DispatcherTest, VpnRowsAnswerWithTheBackendsValueOrText) {
    // The recording backend's latency and outcome fields set what its methods return; the rows
    // pass 12.5 on as a value and a failure on as a text.
    backend_->latency = 12.5;
    EXPECT_EQ(invoke("vpn_ping", R"({"host": "h", "timeoutMs": 5})")->reply,
              InvokeReply::value("12.5"));
    backend_->outcome = fail("The Zolve VPN service is not running");
    EXPECT_EQ(invoke("vpn_start", "{}")->reply,
              InvokeReply::error_text("The Zolve VPN service is not running"));
}

// With no backend in the state, the vpn row still takes the call and answers with an error that
// names the missing field.
TEST(DispatcherWithoutBackend, AVpnRowSaysWhichStateArgumentIsMissing) {
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 1, .blocking_threads = 1}));
    AppState state;
    CommandDispatcher dispatcher(state, runtime->executor());
    ASSERT_TRUE(dispatcher.add_rows(vpn::vpn_command_rows()));
    std::promise<InvokeReply> promise;
    auto answer = promise.get_future();
    InvokeCall call{"vpn_start", "main", std::move(*json::parse("{}")),
                    Responder([&](InvokeReply reply) { promise.set_value(std::move(reply)); })};
    ASSERT_TRUE(dispatcher.handle_invoke(call));
    EXPECT_EQ(answer.get(), InvokeReply::error_text(
                                "state not managed for field `backend` on command `vpn_start`"));
    runtime->shutdown();
}

// The window rows were already added in SetUp, so adding them again fails and names the command.
TEST_F(DispatcherTest, ARowNameCanBeAddedOnce) {
    auto again = dispatcher_->add_rows(shell::window_command_rows([] {}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "command window_show is registered twice");
}

// A second answer is dropped, and a Responder destroyed without an answer replies with
// kUnansweredCall, so the page is never left waiting.
TEST(ResponderTest, AnswersOnceAndRejectsWhenDropped) {
    std::vector<InvokeReply> replies;
    {
        Responder responder([&](InvokeReply reply) { replies.push_back(std::move(reply)); });
        responder.answer(InvokeReply::null());
        responder.answer(InvokeReply::value("1"));
    }
    {
        Responder dropped([&](InvokeReply reply) { replies.push_back(std::move(reply)); });
    }
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(replies[0], InvokeReply::null());
    EXPECT_EQ(replies[1], InvokeReply::error_text(kUnansweredCall));
}

}  // namespace
}  // namespace zolve::commands
