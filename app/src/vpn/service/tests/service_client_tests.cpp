/*
 * Tests ServiceClient end to end over a real Unix socket against a scripted FakeService on virtual
 * time. Each connection opens with a Status handshake, replays the remembered settings, then
 * carries the requests, with ids counted from 1 on each connection. The tests cover round trips,
 * replay, time-outs, connect-phase failures, the server identity check, events, unreadable lines
 * and closed connections. Harness builds the client on the fixture, with an identity that can be
 * set to refuse the server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fake_service_fixture.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/vpn/server_line_reader.hpp"
#include "zolve/vpn/service_client.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace zolve::vpn {

// Readable replies in failure messages (found by argument-dependent lookup).
void PrintTo(const ServiceReply& reply, std::ostream* out) {
    *out << describe(reply);
}

namespace {

using namespace std::chrono_literals;
using protocol::Request;
using protocol::RequestEnvelope;
using protocol::Response;
using protocol::VpnStatus;
using testing::event_line;
using testing::FakeAnswer;
using testing::FakeService;
using testing::response_line;
namespace request = protocol::request;
namespace response = protocol::response;

// An identity source that always reports the given state, letting a test choose which server pid
// the connector accepts.
class FixedIdentity final : public ServiceIdentity {
  public:
    explicit FixedIdentity(ServiceState state) : state_(state) {}
    Result<ServiceState> query() const override { return state_; }

  private:
    ServiceState state_;
};

// The fake service runs in the test process, so this pid passes the connector's check.
ServiceState this_process() {
    return ServiceState::Running(static_cast<std::uint32_t>(::getpid()));
}

// The client over the fixture's socket; the identity check of its connector
// accepts this process (where the fake service runs) unless told otherwise.
class Harness : public testing::FakeServiceFixture {
  public:
    explicit Harness(testing::FakeScript script = testing::answer_like_service,
                     ServiceState identity = this_process())
        : FakeServiceFixture(std::move(script)) {
        // The uid is this process's effective uid, so the uid check passes and only the identity
        // decides.
        auto connector = std::make_shared<UnixSocketConnector>(UnixSocketConnectorOptions{
            socket_path(), std::make_shared<FixedIdentity>(identity), ::geteuid()});
        client.emplace(ServiceClientDeps{connector, channels.sinks, remembered, runtime.time()});
    }

    // Runs the request on the test runtime and blocks until it has a reply.
    ServiceReply send(Request request) { return run(client->send_request(std::move(request))); }

    std::optional<ServiceClient> client;
};

// Answers one request type as told; everything else as the service would.
testing::FakeScript answering(std::string_view type, FakeAnswer answer) {
    return
        [type = std::string(type), answer](std::size_t connection, const RequestEnvelope& request) {
            // The type is matched by its protocol name, such as "ping", "status" or "start".
            if (protocol::type_name(request.body) == type) {
                return answer;
            }
            return testing::answer_like_service(connection, request);
        };
}

// Each request type gets a different answer, so an answer handed to the wrong request shows.
// Stop's Error still counts as a reply, not as a failure.
Response canned_answer(const Request& request) {
    if (std::holds_alternative<request::Ping>(request)) {
        return response::Ping{12.5};
    }
    if (std::holds_alternative<request::PhysicalAddress>(request)) {
        return response::PhysicalAddress{text::parse_ipv4_strict("192.168.1.20")};
    }
    if (std::holds_alternative<request::Status>(request)) {
        return response::Status{VpnStatus::Connected};
    }
    if (std::holds_alternative<request::Stop>(request)) {
        return response::Error{"stop refused"};
    }
    return response::Ok{};
}

TEST(ServiceClient, EveryRequestRoundTripsOnOneConnectionNumberedFromOne) {
    const std::vector<Request> requests{
        request::SaveConfig{"{\"a\":\"\xC3\xA9\\n\"}"},
        request::DeleteConfig{},
        request::SetSessionExpiry{-1},
        request::ClearSessionExpiry{},
        request::Start{},
        request::Stop{},
        request::Status{},
        request::Ping{"1.1.1.1", 1500},
        request::PhysicalAddress{},
    };
    Harness harness([](std::size_t, const RequestEnvelope& request) {
        // The handshake itself answers Disconnected.
        const Response answer =
            request.id == 1 ? Response(response::Status{}) : canned_answer(request.body);
        return FakeAnswer{{response_line(request.id, answer)}};
    });
    std::vector<RequestEnvelope> expected{{1, request::Status{}}};
    for (const Request& request : requests) {
        SCOPED_TRACE(protocol::type_name(request));
        const ServiceReply reply = harness.send(request);
        ASSERT_TRUE(reply.has_value()) << name_of(reply.error());
        EXPECT_EQ(*reply, canned_answer(request));
        // The id is the count so far plus one: the handshake is 1, so SaveConfig is 2 and
        // PhysicalAddress is 10.
        expected.push_back({expected.size() + 1, request});
    }
    const auto received = harness.received();
    // One connection carried everything, so no request reopened it.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], expected);
}

struct ReplayCase {
    std::string name;
    RememberedSettings settings;
    std::vector<Request> replayed;
};

TEST(ServiceClient, NewConnectionReplaysRememberedSettingsAfterTheHandshake) {
    const std::vector<ReplayCase> cases{
        {"nothing remembered", {}, {}},
        {"saved and set",
         {remembered::SavedConfig{"{}"}, remembered::ExpirySet{1700000000000}},
         {request::SaveConfig{"{}"}, request::SetSessionExpiry{1700000000000}}},
        {"deleted and cleared",
         {remembered::DeletedConfig{}, remembered::ExpiryCleared{}},
         {request::DeleteConfig{}, request::ClearSessionExpiry{}}},
        {"expiry only",
         {remembered::Nothing{}, remembered::ExpirySet{5}},
         {request::SetSessionExpiry{5}}},
    };
    // Each case gets its own harness, so every run starts on a fresh connection numbered from 1.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.remembered->modify([&](RememberedSettings& settings) { settings = test.settings; });
        // Start opens the connection, which replays the settings before Start itself is sent.
        ASSERT_TRUE(harness.send(request::Start{}).has_value());
        std::vector<RequestEnvelope> expected{{1, request::Status{}}};
        for (const Request& replayed : test.replayed) {
            // The configuration is replayed before the expiry, and Nothing sends no request, so
            // for expiry only, SetSessionExpiry gets id 2.
            expected.push_back({expected.size() + 1, replayed});
        }
        expected.push_back({expected.size() + 1, request::Start{}});
        EXPECT_EQ(harness.received(), std::vector<std::vector<RequestEnvelope>>{expected});
    }
}

TEST(ServiceClient, RefusedReplayedSettingKeepsTheConnection) {
    // The replayed saveConfig is id 2, right after the handshake, so this Error answers it.
    Harness harness(answering(
        "saveConfig", FakeAnswer{{response_line(2, response::Error{"invalid request: x"})}}));
    harness.remembered->modify([](RememberedSettings& settings) {
        settings.configuration = remembered::SavedConfig{"{}"};
        settings.expiry = remembered::ExpirySet{9};
    });
    ASSERT_TRUE(harness.send(request::Start{}).has_value());
    const auto received = harness.received();
    ASSERT_EQ(received.size(), 1u);
    // The handshake, the refused saveConfig, the expiry at 3 and Start at 4 all went over the
    // first connection.
    ASSERT_EQ(received[0].size(), 4u);
    EXPECT_EQ(received[0][3], (RequestEnvelope{4, request::Start{}}));
}

TEST(ServiceClient, UnansweredRequestTimesOutAndTheConnectionStays) {
    // The ping's answer comes after its time-out and must not complete the
    // next request.
    Harness harness(
        answering("ping", FakeAnswer{{response_line(2, response::Ping{1.0})}, 11s, false}));
    const auto started = harness.runtime.time()->now();
    EXPECT_EQ(harness.send(request::Ping{"10.0.0.1", 100}),
              std::unexpected(ServiceError::TimedOut));
    // Virtual time moved exactly 10 s, the client's time-out, not the ping's 100 ms or the fake's
    // 11 s delay.
    EXPECT_EQ(harness.runtime.time()->now() - started, 10s);
    // The fake reads the next request only after its 11 s delay, so the late id 2 answer arrives
    // first and must be ignored, while this request is id 3 and gets Ok.
    EXPECT_EQ(harness.send(request::PhysicalAddress{}), ServiceReply(response::Ok{}));
    EXPECT_EQ(harness.received().size(), 1u);
}

TEST(ServiceClient, FailedConnectPhaseIsUnavailableAndSendsNoRequest) {
    struct Case {
        std::string name;
        FakeAnswer handshake;
    };
    // Only a Status answer within the deadline completes the handshake: an error, an Ok, a close
    // and an answer after 11 s each fail it.
    const std::vector<Case> cases{
        {"error answer", {{response_line(1, response::Error{"busy"})}}},
        {"ok answer", {{response_line(1, response::Ok{})}}},
        {"closed", {{}, 0s, true}},
        {"too slow", {{response_line(1, response::Status{})}, 11s, false}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness(answering("status", test.handshake));
        EXPECT_EQ(harness.send(request::Start{}), std::unexpected(ServiceError::Unavailable));
        const auto received = harness.received();
        ASSERT_EQ(received.size(), 1u);
        // Start was never sent, so the connection holds only the handshake.
        EXPECT_EQ(received[0], (std::vector<RequestEnvelope>{{1, request::Status{}}}));
    }
}

TEST(ServiceClient, ConnectPhaseDeadlineCoversTheReplay) {
    // Handshake and replayed setting each answer within their own 10 s, but
    // not within 10 s together.
    Harness harness([](std::size_t connection, const RequestEnvelope& request) {
        auto answer = testing::answer_like_service(connection, request);
        // 6 s for the handshake plus 6 s for the replayed ClearSessionExpiry makes 12 s, past the
        // 10 s connect deadline.
        answer.delay = 6s;
        return answer;
    });
    harness.remembered->modify(
        [](RememberedSettings& settings) { settings.expiry = remembered::ExpiryCleared{}; });
    EXPECT_EQ(harness.send(request::Start{}), std::unexpected(ServiceError::Unavailable));
}

TEST(ServiceClient, ServerIdentityMustMatch) {
    // A pid one off this process, no running service, and a pid of 0 must all be refused, and the
    // second string is how each state appears in the log.
    const std::vector<std::pair<ServiceState, std::string>> refused{
        {ServiceState::Running(static_cast<std::uint32_t>(::getpid()) + 1), "Running { pid: "},
        {ServiceState::NotRunning(), "(NotRunning)"},
        {ServiceState::Running(0), "(Running { pid: 0 })"},
    };
    for (const auto& [state, shown] : refused) {
        SCOPED_TRACE(to_string(state));
        Harness harness(testing::answer_like_service, state);
        ::testing::internal::CaptureStderr();
        const ServiceReply reply = harness.send(request::Start{});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply, std::unexpected(ServiceError::Unavailable));
        // The refusal is logged with the fake server's pid.
        EXPECT_THAT(log, ::testing::HasSubstr("vpn service unreachable: the pipe server (pid "));
        EXPECT_THAT(log, ::testing::HasSubstr(shown));
        // Lets the fake's tasks take in anything sent before the bytes are counted.
        harness.runtime.run_until_idle();
        // No byte reached the fake, so the identity check ran before the handshake was written.
        EXPECT_EQ(harness.service->bytes_received(), 0u);
    }
}

TEST(ServiceClient, EventsReachTheSinks) {
    Harness harness(answering(
        "start", FakeAnswer{{event_line(protocol::event::Status{VpnStatus::Connecting}),
                             event_line(protocol::VpnError::warning("TUNNEL_DROPPED", "dropped")),
                             event_line(protocol::event::NeedsFreshConfig{}),
                             event_line(protocol::event::Status{VpnStatus::Connected}),
                             response_line(2, response::Ok{})}}));
    auto& receivers = harness.channels.receivers;
    ASSERT_TRUE(harness.send(request::Start{}).has_value());
    // The watch holds only the latest status, Connected after Connecting.
    EXPECT_EQ(receivers.status.borrow_and_mark_seen(), VpnStatus::Connected);
    EXPECT_EQ(receivers.errors.try_recv(),
              protocol::VpnError::warning("TUNNEL_DROPPED", "dropped"));
    // Exactly one error and one fresh-config request were queued.
    EXPECT_EQ(receivers.errors.try_recv(), std::nullopt);
    EXPECT_EQ(receivers.fresh_config.try_recv(), FreshConfigNeeded{});
    EXPECT_EQ(receivers.fresh_config.try_recv(), std::nullopt);
}

TEST(ServiceClient, StatusAnswersArePublishedOnlyWhenChanged) {
    // The stop request is id 3, after the handshake at 1 and Start at 2.
    Harness harness(
        answering("stop", FakeAnswer{{response_line(3, response::Status{VpnStatus::Connecting})}}));
    auto& status = harness.channels.receivers.status;
    // The handshake's Disconnected equals the watch's first value.
    ASSERT_TRUE(harness.send(request::Start{}).has_value());
    // Publishing Disconnected again after the watch's initial Disconnected is not a change.
    EXPECT_FALSE(status.has_changed());
    // An answer of the wrong type is still an answer, and its status counts.
    EXPECT_EQ(harness.send(request::Stop{}), ServiceReply(response::Status{VpnStatus::Connecting}));
    EXPECT_EQ(status.borrow_and_mark_seen(), VpnStatus::Connecting);
}

TEST(ServiceClient, UnreadableLinesAreSkipped) {
    Harness harness(answering(
        "start",
        FakeAnswer{{"not json\n", "   \n", "{\"kind\":\"event\"}\n",
                    response_line(99, response::Error{"nobody asked"}),
                    "{\"data\":{\"body\":{\"type\":\"ok\"},\"id\":2},\"kind\":\"response\","
                    "\"extra\":[1]}\r\n"}}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(harness.send(request::Start{}), ServiceReply(response::Ok{}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("vpn service: ignoring an invalid message: "));
}

TEST(ServiceClient, ClosedConnectionFailsWaitersAndIsReplacedByTheNextRequest) {
    Harness harness([](std::size_t connection, const RequestEnvelope& request) {
        // Only the first connection closes, one second after sending Connecting and without
        // answering Start.
        if (connection == 0 && std::holds_alternative<request::Start>(request.body)) {
            return FakeAnswer{
                {event_line(protocol::event::Status{VpnStatus::Connecting})}, 1s, true};
        }
        return testing::answer_like_service(connection, request);
    });
    harness.remembered->modify([](RememberedSettings& settings) {
        settings.configuration = remembered::SavedConfig{"{}"};
    });
    // A receiver subscribed before the failure, to check that the status ends at Disconnected.
    auto status = harness.channels.sinks->status.subscribe();
    EXPECT_EQ(harness.send(request::Start{}), std::unexpected(ServiceError::Closed));
    EXPECT_EQ(status.borrow_and_mark_seen(), VpnStatus::Disconnected);
    // Connecting, then Disconnected once.
    EXPECT_EQ(harness.channels.receivers.status.borrow(), VpnStatus::Disconnected);

    // The next request opens a second connection, where ids restart: handshake 1, the replayed
    // SaveConfig 2 and Stop 3.
    EXPECT_EQ(harness.send(request::Stop{}), ServiceReply(response::Ok{}));
    const auto received = harness.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1],
              (std::vector<RequestEnvelope>{
                  {1, request::Status{}}, {2, request::SaveConfig{"{}"}}, {3, request::Stop{}}}));
}

TEST(ServiceClient, OverlongOrNonUtf8LineEndsTheConnection) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"overlong", std::string(kMaxServerLineBytes + 1, ' ')},
        {"not UTF-8", "{\"kind\":\"event\",\"data\":{\"type\":\"\xFF\"}}\n"},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        Harness harness(answering(
            "start",
            FakeAnswer{{event_line(protocol::event::Status{VpnStatus::Connected}), line}}));
        EXPECT_EQ(harness.send(request::Start{}), std::unexpected(ServiceError::Closed));
        // Ending the connection resets the published status from Connected to Disconnected.
        EXPECT_EQ(harness.channels.receivers.status.borrow(), VpnStatus::Disconnected);
    }
}

TEST(ServiceClient, RacingFirstRequestsShareOneStoredConnection) {
    Harness harness;
    auto both = [&harness]() -> async::Awaitable<std::pair<ServiceReply, ServiceReply>> {
        const async::Executor executor = co_await boost::asio::this_coro::executor;
        // Both are spawned before either is joined, so both find no stored connection and each
        // opens one.
        auto first = async::spawn(executor, harness.client->send_request(request::Start{}));
        auto second = async::spawn(executor, harness.client->send_request(request::Stop{}));
        auto first_reply = co_await first.join();
        auto second_reply = co_await second.join();
        co_return std::pair{std::move(*first_reply), std::move(*second_reply)};
    };
    const auto replies = harness.runtime.block_on(both());
    EXPECT_EQ(replies.first, ServiceReply(response::Ok{}));
    EXPECT_EQ(replies.second, ServiceReply(response::Ok{}));
    // This later request uses the stored connection and opens no third one.
    EXPECT_EQ(harness.send(request::Status{}), ServiceReply(response::Status{}));
    const auto received = harness.received();
    ASSERT_EQ(received.size(), 2u);
    // One connection carried both requests and the later one; the other only
    // its handshake.
    std::vector<std::size_t> sizes{received[0].size(), received[1].size()};
    // Sorted, since which of the two connections got stored is not fixed.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 4}));
}

}  // namespace
}  // namespace zolve::vpn
