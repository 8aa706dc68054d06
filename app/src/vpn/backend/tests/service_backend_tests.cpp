/*
 * Tests ServiceBackend against a scripted fake service on virtual time. The central test runs each
 * of the nine VpnBackend operations against six service behaviours. For each pair it checks the
 * result text, the status watch, the queued error codes, the stderr log and the requests received
 * against a table built by expected(). Other tests cover settings made while the service is away
 * and replayed on the next connection, and concurrent saves. They also cover the size limit on a
 * configuration line and the 10-second wait for an answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake_service_fixture.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/vpn/service_backend.hpp"

namespace zolve::vpn {
namespace {

using namespace std::chrono_literals;
using protocol::Request;
using protocol::RequestEnvelope;
using protocol::Response;
using protocol::VpnStatus;
using testing::FakeAnswer;
using testing::response_line;
namespace request = protocol::request;
namespace response = protocol::response;

// The backend over the fixture's socket.
class BackendHarness : public testing::FakeServiceFixture {
  public:
    // The backend uses the fixture's socket, sinks, remembered settings and virtual time, so tests
    // can inspect each of them directly.
    explicit BackendHarness(testing::FakeScript script = testing::answer_like_service,
                            bool service_up = true)
        : FakeServiceFixture(std::move(script), service_up),
          backend(std::make_shared<ServiceBackend>(
              ServiceClientDeps{testing::connector_to_this_process(socket_path()), channels.sinks,
                                remembered, runtime.time()})) {}

    std::shared_ptr<ServiceBackend> backend;
};

// Each operation's result as one comparable text.
std::string shown(const Result<void>& result) {
    return result ? "ok" : "error: " + result.error();
}
std::string shown(VpnStatus status) {
    return std::string(protocol::name_of(status));
}
std::string shown(const std::optional<double>& latency) {
    // A latency is printed by fmt, so 12.5 reads "12.5".
    return latency ? fmt::format("{}", *latency) : "none";
}
std::string shown(const std::optional<text::Ipv4Address>& ip) {
    return ip ? ip->to_string() : "none";
}

using Run = std::function<async::Awaitable<std::string>(std::shared_ptr<VpnBackend>)>;

// One row of the table: `sent` is the request expected as the third on the wire, and
// `right_answer` the reply the operation wants. `other_answer` is a well-formed reply of the wrong
// kind, and `run` calls the operation through the VpnBackend interface and shows its result.
struct Operation {
    std::string name;
    Request sent;
    Response right_answer;
    Response other_answer;
    Run run;
};

// Ping{1.0} is the wrong answer for operations that want ok or a status, and Ok for those that
// want a ping or an address. The expiry -5 is expected in the request exactly as given.
std::vector<Operation> operations() {
    return {
        {"save_config", request::SaveConfig{"{\"a\":1}"}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             std::string config = "{\"a\":1}";
             co_return shown(co_await b->save_config(std::move(config)));
         }},
        {"delete_config", request::DeleteConfig{}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->delete_config());
         }},
        {"set_session_expiry", request::SetSessionExpiry{-5}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->set_session_expiry(-5));
         }},
        {"clear_session_expiry", request::ClearSessionExpiry{}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->clear_session_expiry());
         }},
        {"start", request::Start{}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->start());
         }},
        {"stop", request::Stop{}, response::Ok{}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->stop());
         }},
        {"status", request::Status{}, response::Status{VpnStatus::Connecting}, response::Ping{1.0},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->status());
         }},
        {"ping", request::Ping{"10.0.0.1", 250}, response::Ping{12.5}, response::Ok{},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             std::string host = "10.0.0.1";
             co_return shown(co_await b->ping(std::move(host), 250));
         }},
        {"physical_address", request::PhysicalAddress{},
         response::PhysicalAddress{text::parse_ipv4_strict("192.168.1.20")}, response::Ok{},
         [](std::shared_ptr<VpnBackend> b) -> async::Awaitable<std::string> {
             co_return shown(co_await b->physical_address());
         }},
    };
}

// What the third request meets: the wanted reply, an error reply, a reply of the wrong kind, no
// reply, a dropped connection, or no service listening.
enum class Service { RightAnswer, ErrorAnswer, OtherAnswer, Silent, ClosesWhileWaiting, NoSocket };

std::string_view name_of(Service service) {
    switch (service) {
        case Service::RightAnswer:
            return "right answer";
        case Service::ErrorAnswer:
            return "error answer";
        case Service::OtherAnswer:
            return "other answer";
        case Service::Silent:
            return "silent";
        case Service::ClosesWhileWaiting:
            return "closes while waiting";
        case Service::NoSocket:
            return "no socket";
    }
    return "";
}

// status_after is the watch's value after the operation; it defaults to Connected, the value each
// case sets beforehand.
struct Expected {
    std::string result = {};
    VpnStatus status_after = VpnStatus::Connected;
    std::vector<std::string> queued_codes = {};
    std::string log = {};  // a line that must be written; empty: no "expected" line
};

constexpr std::string_view kRefusal = "refused by the service";

// The failure table, row by row. The status watch reads Connected before
// each operation (the handshake answers Connected).
Expected expected(const Operation& op, Service service) {
    const std::string timed_out = "error: " + std::string(kServiceTimedOutText);
    const std::string unexpected = "error: " + std::string(kUnexpectedAnswerText);
    // Only a connection that closes under a request moves the watch to Disconnected; with no
    // socket the watch keeps the Connected set beforehand.
    const VpnStatus closed_status =
        service == Service::ClosesWhileWaiting ? VpnStatus::Disconnected : VpnStatus::Connected;
    // status never fails. A Status answer is returned and the watch follows it. An error reply, a
    // wrong reply or silence falls back to the watch's Connected, and the two replies are logged.
    // An unreachable service reads Disconnected.
    if (op.name == "status") {
        switch (service) {
            case Service::RightAnswer:
                return {"Connecting", VpnStatus::Connecting};
            case Service::ErrorAnswer:
                return {"Connected",
                        VpnStatus::Connected,
                        {},
                        "vpn service: expected a status, got error message=\"" +
                            std::string(kRefusal) + "\""};
            case Service::OtherAnswer:
                return {"Connected",
                        VpnStatus::Connected,
                        {},
                        "vpn service: expected a status, got ping latencyMs=1"};
            case Service::Silent:
                return {"Connected"};
            case Service::ClosesWhileWaiting:
            case Service::NoSocket:
                return {"Disconnected", closed_status};
        }
    }
    // ping and physical_address have a value only from their own answer; every other case, an
    // error reply included, gives "none" and logs nothing.
    if (op.name == "ping" || op.name == "physical_address") {
        if (service == Service::RightAnswer) {
            return {op.name == "ping" ? "12.5" : "192.168.1.20"};
        }
        return {"none", closed_status};
    }
    // Settings, start and stop all go through ok_outcome. An error reply carries the service's
    // message, a wrong reply is logged and gives the unexpected-answer text, and silence gives the
    // timeout text.
    switch (service) {
        case Service::RightAnswer:
            return {"ok"};
        case Service::ErrorAnswer:
            return {"error: " + std::string(kRefusal)};
        case Service::OtherAnswer:
            return {unexpected,
                    VpnStatus::Connected,
                    {},
                    "vpn service: expected Ok, got ping latencyMs=1"};
        case Service::Silent:
            return {timed_out};
        case Service::ClosesWhileWaiting:
        case Service::NoSocket:
            // An unreachable service lets settings and stop succeed. Start also succeeds, but sets
            // the watch to Disconnected and queues VPN_SERVICE_UNAVAILABLE, even with no socket,
            // where the watch would otherwise stay Connected.
            if (op.name == "start") {
                return {"ok", VpnStatus::Disconnected, {"VPN_SERVICE_UNAVAILABLE"}};
            }
            return {"ok", closed_status};
    }
    return {};
}

// The handshake and a first status answer Connected; the operation's
// request, the third, as `service` says.
testing::FakeScript script_for(const Operation& op, Service service) {
    // Ids 1 and 2 are the connection's handshake status and the harness's opening status call,
    // both answered Connected; only id 3, the operation's request, follows `service`.
    return [op, service](std::size_t, const RequestEnvelope& sent) -> FakeAnswer {
        if (sent.id <= 2) {
            return {{response_line(sent.id, response::Status{VpnStatus::Connected})}};
        }
        switch (service) {
            case Service::RightAnswer:
                return {{response_line(sent.id, op.right_answer)}};
            case Service::ErrorAnswer:
                return {{response_line(sent.id, response::Error{std::string(kRefusal)})}};
            case Service::OtherAnswer:
                return {{response_line(sent.id, op.other_answer)}};
            // No lines at all, so the operation waits out the backend's time limit.
            case Service::Silent:
                return {};
            // This answer drops the connection instead of replying. NoSocket shares it only to
            // complete the switch, as no service is started then.
            case Service::ClosesWhileWaiting:
            case Service::NoSocket:
                return {{}, 0s, true};
        }
        return {};
    };
}

// 54 cases, nine operations by six behaviours, each on a fresh harness so no socket, watch or
// remembered state carries over.
TEST(ServiceBackend, EveryOperationFollowsTheFailureTable) {
    for (const Operation& op : operations()) {
        for (const Service service :
             {Service::RightAnswer, Service::ErrorAnswer, Service::OtherAnswer, Service::Silent,
              Service::ClosesWhileWaiting, Service::NoSocket}) {
            SCOPED_TRACE(op.name + " / " + std::string(name_of(service)));
            BackendHarness harness(script_for(op, service), service != Service::NoSocket);
            // The VPN was up when the service was last seen, and the
            // connection is open (so that no replay comes before the request).
            harness.channels.sinks->status.send(VpnStatus::Connected);
            (void)harness.run(harness.backend->status());
            const Expected want = expected(op, service);

            ::testing::internal::CaptureStderr();
            // stderr is captured around the operation alone, so output from the opening status
            // call can neither satisfy nor break the log check.
            const std::string result = harness.run(op.run(harness.backend));
            const std::string log = ::testing::internal::GetCapturedStderr();

            EXPECT_EQ(result, want.result);
            EXPECT_EQ(harness.channels.receivers.status.borrow(), want.status_after);
            std::vector<std::string> codes;
            while (auto error = harness.channels.receivers.errors.try_recv()) {
                codes.push_back(error->code);
            }
            EXPECT_EQ(codes, want.queued_codes);
            if (want.log.empty()) {
                EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("vpn service: expected")));
            } else {
                EXPECT_THAT(log, ::testing::HasSubstr(want.log));
            }
            // With no socket nothing is received. Otherwise one connection saw exactly the
            // handshake, the opening status and the operation's request, with nothing sent again.
            if (service != Service::NoSocket) {
                EXPECT_EQ(harness.received(),
                          (std::vector<std::vector<RequestEnvelope>>{
                              {{1, request::Status{}}, {2, request::Status{}}, {3, op.sent}}}));
            }
        }
    }
}

TEST(ServiceBackend, TheUnavailableErrorCarriesItsText) {
    BackendHarness harness(testing::answer_like_service, false);
    ASSERT_EQ(shown(harness.run(harness.backend->start())), "ok");
    EXPECT_EQ(harness.channels.receivers.errors.try_recv(),
              protocol::VpnError::error("VPN_SERVICE_UNAVAILABLE",
                                        "The Zolve VPN service isn't running. Reinstall Zolve."));
}

TEST(ServiceBackend, SettingsMadeWhileTheServiceIsAwayAreReplayedBeforeTheNextRequest) {
    // While the service is down, settings and stop return ok, status reads Disconnected, ping and
    // address give none, and only start queues an error. Once the service is up, the next start's
    // connection carries the handshake, the remembered configuration and expiry, then the start
    // itself, ids 1 to 4.
    BackendHarness harness(testing::answer_like_service, false);
    auto& backend = *harness.backend;
    EXPECT_EQ(shown(harness.run(backend.save_config("{\"v\":1}"))), "ok");
    EXPECT_EQ(shown(harness.run(backend.set_session_expiry(1700000000000))), "ok");
    EXPECT_EQ(shown(harness.run(backend.start())), "ok");
    EXPECT_EQ(shown(harness.run(backend.stop())), "ok");
    EXPECT_EQ(harness.run(backend.status()), VpnStatus::Disconnected);
    EXPECT_EQ(harness.run(backend.ping("10.0.0.1", 100)), std::nullopt);
    EXPECT_EQ(harness.run(backend.physical_address()), std::nullopt);
    EXPECT_EQ(harness.channels.receivers.status.borrow(), VpnStatus::Disconnected);
    EXPECT_FALSE(harness.channels.receivers.status.has_changed());
    EXPECT_EQ(harness.channels.receivers.errors.try_recv()->code, "VPN_SERVICE_UNAVAILABLE");
    EXPECT_EQ(harness.channels.receivers.errors.try_recv(), std::nullopt);

    harness.start_service();
    EXPECT_EQ(shown(harness.run(backend.start())), "ok");
    EXPECT_EQ(
        harness.received(),
        (std::vector<std::vector<RequestEnvelope>>{{{1, request::Status{}},
                                                    {2, request::SaveConfig{"{\"v\":1}"}},
                                                    {3, request::SetSessionExpiry{1700000000000}},
                                                    {4, request::Start{}}}}));
}

TEST(ServiceBackend, DeletingAfterSavingReplaysTheDeletion) {
    // The deletion replaces the saved configuration in the same remembered slot. The replay
    // therefore sends DeleteConfig, not the save, then ClearSessionExpiry, before the status
    // call's own request as id 4.
    BackendHarness harness(testing::answer_like_service, false);
    auto& backend = *harness.backend;
    EXPECT_EQ(shown(harness.run(backend.save_config("{}"))), "ok");
    EXPECT_EQ(shown(harness.run(backend.delete_config())), "ok");
    EXPECT_EQ(shown(harness.run(backend.clear_session_expiry())), "ok");
    harness.start_service();
    EXPECT_EQ(harness.run(backend.status()), VpnStatus::Disconnected);
    EXPECT_EQ(harness.received(),
              (std::vector<std::vector<RequestEnvelope>>{{{1, request::Status{}},
                                                          {2, request::DeleteConfig{}},
                                                          {3, request::ClearSessionExpiry{}},
                                                          {4, request::Status{}}}}));
}

TEST(ServiceBackend, TheLastSaveToTakeTheLockIsReplayedWhateverOrderTheServiceSawThem) {
    // The first save waits for the connection the second one opened, so the
    // service gets the second first; a stop then drops the connection and the
    // next request reconnects.
    BackendHarness harness([](std::size_t connection, const RequestEnvelope& sent) -> FakeAnswer {
        if (std::holds_alternative<request::Stop>(sent.body)) {
            return {{}, 0s, true};
        }
        return testing::answer_like_service(connection, sent);
    });
    auto both = [](std::shared_ptr<ServiceBackend> backend)
        -> async::Awaitable<std::pair<Result<void>, Result<void>>> {
        const async::Executor executor = co_await boost::asio::this_coro::executor;
        // Both saves are spawned before either is joined, so they overlap; each records its text
        // before sending it.
        auto first = async::spawn(executor, backend->save_config("{\"n\":1}"));
        auto second = async::spawn(executor, backend->save_config("{\"n\":2}"));
        auto first_result = co_await first.join();
        auto second_result = co_await second.join();
        co_return std::pair{std::move(*first_result), std::move(*second_result)};
    };
    const auto results = harness.run(both(harness.backend));
    EXPECT_TRUE(results.first.has_value());
    EXPECT_TRUE(results.second.has_value());
    EXPECT_EQ(shown(harness.run(harness.backend->stop())), "ok");
    EXPECT_EQ(harness.run(harness.backend->status()), VpnStatus::Disconnected);
    // The stop drops the connection and the status call reconnects. The new connection, the last
    // one received, must replay only the {"n":2} save, not both.
    const auto received = harness.received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), (std::vector<RequestEnvelope>{{1, request::Status{}},
                                                             {2, request::SaveConfig{"{\"n\":2}"}},
                                                             {3, request::Status{}}}));
}

TEST(ServiceBackend, AConfigurationTooLongForTheServiceIsRefusedUnsentAndUnremembered) {
    BackendHarness harness;
    auto& backend = *harness.backend;
    ASSERT_EQ(shown(harness.run(backend.save_config("{\"kept\":true}"))), "ok");
    ASSERT_EQ(harness.received().size(), 1u);
    const auto sent_before = harness.service->bytes_received();

    // One byte over the limit is refused by the plain length check in fits_request_line, before
    // any line is built.
    const std::string oversized(protocol::kMaxRequestLineBytes + 1, ' ');
    EXPECT_EQ(shown(harness.run(backend.save_config(oversized))),
              "error: The VPN configuration is too large for the Zolve VPN service");
    // Letting the runtime go idle gives any stray write time to reach the service before the byte
    // counts are compared.
    harness.runtime.run_until_idle();
    EXPECT_EQ(harness.service->bytes_received(), sent_before);
    // The earlier save stays remembered, since the refused text never replaced it.
    EXPECT_EQ(
        harness.remembered->snapshot().configuration,
        (std::variant<remembered::Nothing, remembered::SavedConfig, remembered::DeletedConfig>(
            remembered::SavedConfig{"{\"kept\":true}"})));

    // The replay after a restart still sends the text that fits.
    harness.stop_service();
    harness.start_service();
    // Reconnecting after the restart replays the kept configuration as id 2, between the handshake
    // and the status call.
    EXPECT_EQ(harness.run(backend.status()), VpnStatus::Disconnected);
    EXPECT_EQ(
        harness.received(),
        (std::vector<std::vector<RequestEnvelope>>{{{1, request::Status{}},
                                                    {2, request::SaveConfig{"{\"kept\":true}"}},
                                                    {3, request::Status{}}}}));
}

TEST(ServiceBackend, TheLongestConfigurationThatFitsReachesTheService) {
    // {"id":18446744073709551615,"body":{"type":"saveConfig","configJson":"..."}}
    const std::size_t overhead =
        protocol::write_request_line(
            {std::numeric_limits<std::uint64_t>::max(), request::SaveConfig{""}})
            .size() -
        1;
    const std::string longest(protocol::kMaxRequestLineBytes - overhead, 'x');
    EXPECT_TRUE(fits_request_line(longest));
    // One more x makes the line limit + 1 bytes.
    EXPECT_FALSE(fits_request_line(longest + "x"));
    // Escapes count as written: one quote takes two bytes.
    EXPECT_FALSE(fits_request_line(longest.substr(1) + "\""));

    BackendHarness harness;
    EXPECT_EQ(shown(harness.run(harness.backend->save_config(longest))), "ok");
    // The real ids are small, so both SaveConfig lines are shorter than the limit; sizing with the
    // largest id makes any id fit.
    const auto received = harness.received();
    ASSERT_EQ(received.size(), 1u);
    // The replay on the new connection, then the request itself.
    EXPECT_EQ(received[0], (std::vector<RequestEnvelope>{{1, request::Status{}},
                                                         {2, request::SaveConfig{longest}},
                                                         {3, request::SaveConfig{longest}}}));
}

TEST(ServiceBackend, AStopAnsweredAfterTwelveSecondsHasNotBeenAnsweredInTime) {
    // The stop's ok is scripted 12 s late, beyond the backend's wait.
    BackendHarness harness([](std::size_t connection, const RequestEnvelope& sent) -> FakeAnswer {
        if (std::holds_alternative<request::Stop>(sent.body)) {
            return {{response_line(sent.id, response::Ok{})}, 12s, false};
        }
        return testing::answer_like_service(connection, sent);
    });
    const auto started = harness.runtime.time()->now();
    EXPECT_EQ(shown(harness.run(harness.backend->stop())),
              "error: The Zolve VPN service did not answer in time");
    // On virtual time the wait ends exactly 10 s after the request, showing the limit the client
    // applies.
    EXPECT_EQ(harness.runtime.time()->now() - started, 10s);
    EXPECT_EQ(harness.run(harness.backend->status()), VpnStatus::Disconnected);
    const auto received = harness.received();
    // The connection outlives the timeout: the later status goes over the same one, the third
    // request after the handshake and the stop.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 3u);
}

}  // namespace
}  // namespace zolve::vpn
