// The listener and the request server over a real Unix socket in a temporary
// folder, with a real controller over the platform fakes.

#include <grp.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/protocol/request_line_reader.hpp"
#include "zolve/service/fakes/fake_platform.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/pipe/pipe_server.hpp"
#include "zolve/testing/engine_config.hpp"
#include "zolve/testing/facility.hpp"

// GCC names the sanitizers in macros, clang in __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOLVE_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOLVE_SANITIZER_MALLOC 1
#endif
#endif

#ifdef ZOLVE_SANITIZER_MALLOC
// The sanitizer runtime's count of live heap bytes (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zolve::service {
namespace {

using namespace std::chrono_literals;
namespace response = protocol::response;
using protocol::VpnStatus;

std::string answer_line(std::uint64_t id, protocol::Response body) {
    return protocol::write_response_line({id, std::move(body)});
}

// A desktop-side end made of plain blocking calls, on the test's thread.
class TestClient {
  public:
    explicit TestClient(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        const timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~TestClient() { ::close(fd_); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // The next line with its line feed; nothing at the end, on an error or
    // after 5 s of silence.
    std::optional<std::string> read_line() {
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const auto got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Lines up to the answer with this id (events before it go to `events`).
    std::optional<std::string> answer_to(std::uint64_t id) {
        const auto mark = fmt::format(R"({{"kind":"response","data":{{"id":{},)", id);
        while (auto line = read_line()) {
            if (line->starts_with(mark)) {
                return line;
            }
            events.push_back(*line);
        }
        return std::nullopt;
    }

    // Whether this event line came, reading on until it does.
    bool saw_event(const std::string& event) {
        while (std::find(events.begin(), events.end(), event) == events.end()) {
            auto line = read_line();
            if (!line) {
                return false;
            }
            events.push_back(*line);
        }
        return true;
    }

    // Whether the service closes this end: true at its end of stream (a
    // reset, when it left bytes unread), false after 5 s of silence. Bytes
    // before the end are skipped.
    bool closed_by_service() {
        char buffer[4096];
        for (;;) {
            const auto got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                return true;
            }
            if (got < 0) {
                return false;
            }
        }
    }

    // Asks for the status: once answered, the client is being served.
    void wait_served(std::uint64_t id) {
        send(fmt::format(R"({{"id":{},"body":{{"type":"status"}}}})"
                         "\n",
                         id));
        ASSERT_TRUE(answer_to(id).has_value());
    }

    std::vector<std::string> events;

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// Only the settle delay of the connect steps waits on the fakes.
controller::ControllerTimings short_settle() {
    controller::ControllerTimings timings;
    timings.settle_delay = 1ms;
    return timings;
}

std::filesystem::path own_program() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The login manager as the test tells it; no login manager by default.
class ScriptedSessions final : public LoginSessions {
  public:
    explicit ScriptedSessions(std::map<uid_t, LoginState> states = {})
        : states_(std::move(states)) {}
    LoginState state_of(uid_t uid) const override {
        const auto found = states_.find(uid);
        return found == states_.end() ? LoginState::no_login_manager : found->second;
    }

  private:
    std::map<uid_t, LoginState> states_;
};

// Numeric ids that no account of the machine needs to have: the kernel takes
// any number, and nothing here is looked up by name.
constexpr uid_t kUser = 47'113;
constexpr gid_t kUsersGroup = 47'114;
constexpr gid_t kOtherGroup = 47'115;

UserRule test_users(std::map<uid_t, LoginState> states = {}) {
    return UserRule{std::make_shared<ScriptedSessions>(std::move(states)), kUsersGroup};
}

// A session's request side: controller, event forwarder and listener, with
// the test program standing in for the desktop program unless told otherwise.
class PipeSession {
  public:
    explicit PipeSession(std::optional<std::filesystem::path> program_folder = std::nullopt,
                         UserRule users = test_users(),
                         const std::function<void(PipeServerOptions&)>& adjust = {},
                         std::size_t unfinished_line_bytes = kUnfinishedLineBytes) {
        char pattern[] = "/tmp/zolve-pipe-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // Clients of other users must reach the socket below it.
        ::chmod(folder_.c_str(), 0755);
        socket_path = folder_ / "run" / "zolve-vpn.sock";
        runtime_ = std::move(*async::Runtime::start({.worker_threads = 2, .blocking_threads = 1}));
        controller = controller::Controller::create(
            runtime_->executor(), time::real_time(),
            controller::ControllerPlatform{fakes.children, fakes.network, fakes.leak_guard,
                                           fakes.pinger, fakes.probe, fakes.watchers, fakes.clock,
                                           fakes.watch_loop->loop()},
            controller::ControllerOptions{"/opt/zolve", short_settle()});
        server = std::make_shared<Server>(Server{controller});
        server->unfinished_lines = std::make_shared<LineBudget>(unfinished_line_bytes);
        EventSender events(kEventBroadcastCapacity);
        forwarder_ = runtime_->spawn(forward_events(controller->take_events(), events));
        PipeServerOptions options{socket_path, program_folder.value_or(own_program().parent_path()),
                                  own_program().filename().native(), std::move(users)};
        if (adjust) {
            adjust(options);
        }
        // The socket file appears at bind, a moment before it listens.
        options.on_listening = [listening = listening_] {
            *listening = true;
        };
        listener = runtime_->spawn(run_pipe_server(options, server, events, shutdown));
        for (int i = 0; i < 500 && !*listening_; ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~PipeSession() {
        shutdown.cancel();
        forwarder_.abort();
        runtime_->shutdown();
        controller.reset();
        std::filesystem::remove_all(folder_);
    }

    service::fakes::FakePlatform fakes{time::real_time()};
    std::filesystem::path socket_path;
    std::shared_ptr<controller::Controller> controller;
    std::shared_ptr<Server> server;
    async::CancellationToken shutdown;
    async::TaskHandle<Result<void>> listener;

  private:
    std::shared_ptr<std::atomic<bool>> listening_ = std::make_shared<std::atomic<bool>>(false);
    std::filesystem::path folder_;
    std::unique_ptr<async::Runtime> runtime_;
    async::TaskHandle<void> forwarder_;
};

TEST(PipeServer, EveryRequestTypeIsAnsweredWithItsId) {
    log::LogCapture capture;
    PipeSession session;
    TestClient client(session.socket_path);
    ASSERT_TRUE(client.connected());
    struct Case {
        std::string line;
        std::uint64_t id;
        protocol::Response answer;
    };
    const std::vector<Case> cases{
        {R"({"id":1,"body":{"type":"status"}})", 1, response::Status{VpnStatus::Disconnected}},
        {R"({"id":2,"body":{"type":"saveConfig","configJson":"{}"}})", 2, response::Ok{}},
        {R"({"body":{"expiresAtMs":-1,"type":"setSessionExpiry"},"id":3})", 3, response::Ok{}},
        {R"({"id":4,"body":{"type":"clearSessionExpiry"}})", 4, response::Ok{}},
        {R"({"id":5,"body":{"type":"deleteConfig"}})", 5, response::Ok{}},
        {R"({"id":6,"body":{"type":"ping","host":"192.0.2.1","timeoutMs":60000}})", 6,
         response::Ping{std::nullopt}},
        {R"({"id":7,"body":{"type":"physicalAddress"}})", 7, response::PhysicalAddress{}},
        {R"({"id":70,"body":{"type":"ping","host":"192.0.2.2","timeoutMs":0}})", 70,
         response::Ping{std::nullopt}},
        {R"({"id":8,"body":{"type":"stop"}})", 8, response::Ok{}},
        // Nothing is saved: the start is refused by an error event, and still
        // answered ok.
        {R"({"id":9,"body":{"type":"start","extra":[1]}})", 9, response::Ok{}},
        {R"({"id":18446744073709551615,"body":{"type":"status"}})", 18446744073709551615u,
         response::Status{VpnStatus::Disconnected}},
    };
    for (const auto& c : cases) {
        client.send(c.line + "\n  \n");
        EXPECT_EQ(client.answer_to(c.id), answer_line(c.id, c.answer)) << c.line;
    }
    const auto pings = session.fakes.pinger->calls();
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].timeout, 5000ms);
    EXPECT_EQ(pings[1].timeout, 0ms);
    // The forwarder logs an event before it sends it; the start's ok may come first.
    EXPECT_TRUE(
        client.saw_event(protocol::write_event_line(protocol::vpn_errors::config_missing())));
    EXPECT_TRUE(
        capture.contains("error CONFIG_MISSING (Error): No VPN configuration has been saved."));
}

TEST(PipeServer, AnUnreadableLineIsAnsweredWithTheIdItHoldsAndTheClientStays) {
    log::LogCapture capture;
    PipeSession session;
    TestClient client(session.socket_path);
    client.send(R"({"id":5,"body":{"type":"ping","host":"h"}})"
                "\nnot json\n");
    for (const std::uint64_t id : {5u, 0u}) {
        const auto line = client.answer_to(id);
        ASSERT_TRUE(line.has_value());
        EXPECT_NE(line->find(R"("body":{"type":"error","message":"invalid request: )"),
                  std::string::npos)
            << *line;
    }
    client.wait_served(6);
    const auto lines = capture.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("invalid request: "); }),
              2);
}

TEST(PipeServer, ATooLongLineIsAnsweredThenItsClientIsClosedWhileOthersStay) {
    log::LogCapture capture;
    PipeSession session;
    TestClient other(session.socket_path);
    other.wait_served(1);
    TestClient client(session.socket_path);
    client.wait_served(1);
    client.send(std::string(protocol::kMaxRequestLineBytes + 1, 'a'));
    EXPECT_EQ(client.read_line(),
              answer_line(0, response::Error{"request longer than 1048576 bytes"}));
    EXPECT_EQ(client.read_line(), std::nullopt);
    EXPECT_TRUE(capture.contains("closing a client: request line too long"));
    other.wait_served(2);
}

// Over-long lines cost a line of the log each: many clients sending them
// cannot push the log's older lines out.
TEST(PipeServer, ClientsClosedForTooLongALineAreLoggedWithinTheLimit) {
    log::LogCapture capture;
    PipeSession session;
    const std::string too_long(protocol::kMaxRequestLineBytes + 1, 'a');
    const std::size_t clients = kClosedClientLinesPerMinute + 5;
    for (std::size_t i = 0; i < clients; ++i) {
        TestClient client(session.socket_path);
        client.send(too_long);
        ASSERT_TRUE(client.closed_by_service());
    }
    // The rest are counted (the count also takes in any line an earlier test
    // of this process left in the minute).
    closed_client_log().flush();
    const auto lines = capture.lines();
    EXPECT_LE(std::count(lines.begin(), lines.end(), "closing a client: request line too long"),
              static_cast<std::ptrdiff_t>(kClosedClientLinesPerMinute));
    const auto counted = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("closed clients: ") && line.ends_with(" more in the last minute");
    });
    ASSERT_NE(counted, lines.end());
    EXPECT_GE(std::stoul(counted->substr(std::string_view("closed clients: ").size())),
              clients - kClosedClientLinesPerMinute);
}

// A client that begins a line must finish it within the limit, however it
// sends it; one that does is served.
TEST(PipeServer, AClientThatLeavesALineUnfinishedIsClosed) {
    log::LogCapture capture;
    PipeSession session(std::nullopt, test_users(),
                        [](PipeServerOptions& options) { options.unfinished_line_limit = 1s; });
    const std::string status = R"({"id":3,"body":{"type":"status"}})";
    struct Case {
        const char* name;
        std::function<void(TestClient&)> send;
        bool closed;
    };
    const std::vector<Case> cases{
        {"Silent",
         [&](TestClient& c) { c.send(std::string(protocol::kMaxRequestLineBytes - 1, ' ')); },
         true},
        {"Trickling",
         [&](TestClient& c) {
             for (int i = 0; i < 15; ++i) {
                 c.send(" ");
                 std::this_thread::sleep_for(100ms);
             }
         },
         true},
        {"FinishingInTime",
         [&](TestClient& c) {
             c.send(status.substr(0, 10));
             std::this_thread::sleep_for(50ms);
             c.send(status.substr(10) + "\n");
         },
         false},
    };
    for (const auto& c : cases) {
        TestClient client(session.socket_path);
        client.wait_served(1);
        c.send(client);
        if (c.closed) {
            EXPECT_TRUE(client.closed_by_service()) << c.name;
        } else {
            EXPECT_EQ(client.answer_to(3),
                      answer_line(3, response::Status{VpnStatus::Disconnected}))
                << c.name;
        }
    }
    EXPECT_TRUE(capture.contains("closing a client: its request line did not end within 1 s"));
}

// Many clients together hold no more of unfinished lines than the bound: the
// one whose line would take the total past it is refused and closed, the
// others stay, and a line finished makes room again.
TEST(PipeServer, UnfinishedLinesOverAllClientsStayWithinTheBound) {
    log::LogCapture capture;
    constexpr std::size_t kLine = 1'000'000;
    PipeSession session(std::nullopt, test_users(), {}, 2 * kLine + kLine / 2);
    const std::string unfinished(kLine, ' ');
    const auto held_reaches = [&](std::size_t bytes) {
        for (int i = 0; i < 500 && session.server->unfinished_lines->held() != bytes; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return session.server->unfinished_lines->held() == bytes;
    };
    TestClient first(session.socket_path);
    TestClient second(session.socket_path);
    first.wait_served(1);
    second.wait_served(1);
    first.send(unfinished);
    second.send(unfinished);
    ASSERT_TRUE(held_reaches(2 * kLine));

    TestClient third(session.socket_path);
    third.wait_served(1);
    third.send(unfinished);
    EXPECT_EQ(third.read_line(),
              answer_line(0, response::Error{std::string(kUnfinishedLinesRefusal)}));
    EXPECT_TRUE(third.closed_by_service());
    EXPECT_TRUE(capture.contains(
        "closing a client: unfinished request lines over all clients would pass 2500000 bytes"));
    EXPECT_TRUE(held_reaches(2 * kLine));

    // A blank line of spaces, answered with nothing; the client is still served.
    first.send("\n");
    first.wait_served(2);
    ASSERT_TRUE(held_reaches(kLine));
    TestClient fourth(session.socket_path);
    fourth.wait_served(1);
    fourth.send(unfinished);
    ASSERT_TRUE(held_reaches(2 * kLine));
    for (TestClient* client : {&second, &fourth}) {
        client->send("\n");
        client->wait_served(3);
    }
    EXPECT_TRUE(held_reaches(0));
}

// Each running ping holds a socket: many clients of one user together run
// no more than the cap, and the service still serves others meanwhile.
TEST(PipeServer, PingsOverAllClientsStayWithinTheCap) {
    PipeSession session;
    // No ping ends while the test looks.
    session.fakes.pinger->answers.set_default(std::nullopt, 1h);
    std::vector<std::unique_ptr<TestClient>> clients;
    std::string pings;
    for (std::size_t i = 0; i < kPingsInFlightPerClient; ++i) {
        pings += R"({"id":9,"body":{"type":"ping","host":"192.0.2.1","timeoutMs":5000}})"
                 "\n";
    }
    const std::size_t enough = kPingsInFlight / kPingsInFlightPerClient + 2;
    for (std::size_t i = 0; i < enough; ++i) {
        clients.push_back(std::make_unique<TestClient>(session.socket_path));
        clients.back()->wait_served(1);
        clients.back()->send(pings);
    }
    const auto running = [&] {
        return session.fakes.pinger->calls().size();
    };
    for (int i = 0; i < 500 && running() < kPingsInFlight; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(running(), kPingsInFlight);
    // Time for any beyond the cap to start.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(running(), kPingsInFlight);
    TestClient other(session.socket_path);
    other.wait_served(2);
}

TEST(PipeServer, EventsReachEveryClientAndAnswersOnlyTheAsker) {
    PipeSession session;
    TestClient asker(session.socket_path);
    TestClient watcher(session.socket_path);
    asker.wait_served(1);
    watcher.wait_served(1);
    asker.send(R"({"id":2,"body":{"type":"start"}})"
               "\n");
    ASSERT_TRUE(asker.answer_to(2).has_value());
    const auto missing = protocol::write_event_line(protocol::vpn_errors::config_missing());
    // The order of the ok and the event is not fixed; the event reaches both.
    if (asker.events.empty()) {
        EXPECT_EQ(asker.read_line(), missing);
    } else {
        EXPECT_EQ(asker.events, std::vector<std::string>{missing});
    }
    EXPECT_EQ(watcher.read_line(), missing);
    watcher.wait_served(3);
    EXPECT_TRUE(watcher.events.empty());
}

constexpr std::string_view kConfig = ::zolve::testing::kEngineConfig;

TEST(PipeServer, StopsAreAnsweredOnlyOnceTheConnectionIsTakenDown) {
    PipeSession session;
    TestClient client(session.socket_path);
    client.send(
        protocol::write_request_line({1, protocol::request::SaveConfig{std::string(kConfig)}}));
    client.send(R"({"id":2,"body":{"type":"start"}})"
                "\n");
    ASSERT_EQ(client.answer_to(1), answer_line(1, response::Ok{}));
    ASSERT_EQ(client.answer_to(2), answer_line(2, response::Ok{}));
    const auto status_event = [](VpnStatus status) {
        return protocol::write_event_line(protocol::event::Status{status});
    };
    ASSERT_TRUE(client.saw_event(status_event(VpnStatus::Connected)));
    ASSERT_FALSE(session.fakes.children->running().empty());
    client.send(R"({"id":10,"body":{"type":"physicalAddress"}})"
                "\n");
    const auto address = client.answer_to(10);
    ASSERT_TRUE(address.has_value());
    EXPECT_NE(address->find(R"("body":{"type":"physicalAddress","ip":")"), std::string::npos)
        << *address;

    // Two stops in a row: both wait for the one teardown.
    client.send(R"({"id":3,"body":{"type":"stop"}})"
                "\n"
                R"({"id":4,"body":{"type":"stop"}})"
                "\n");
    for (const std::uint64_t id : {3u, 4u}) {
        ASSERT_EQ(client.answer_to(id), answer_line(id, response::Ok{}));
        EXPECT_TRUE(session.fakes.children->running().empty());
        EXPECT_EQ(session.controller->status(), VpnStatus::Disconnected);
    }
    // The watch may fold Disconnecting into the later Disconnected.
    EXPECT_TRUE(client.saw_event(status_event(VpnStatus::Disconnected)));
}

TEST(PipeServer, AnotherProgramIsRefusedAndGetsNothing) {
    log::LogCapture capture;
    const auto elsewhere = std::filesystem::temp_directory_path();
    PipeSession session(elsewhere);
    TestClient client(session.socket_path);
    client.send(R"({"id":1,"body":{"type":"status"}})"
                "\n");
    EXPECT_EQ(client.read_line(), std::nullopt);
    EXPECT_TRUE(capture.contains(
        fmt::format("rejected pipe client: client {} is not allowed", own_program().native())));
}

TEST(PipeServer, ASecondListenerOnTheSameSocketFailsAtStart) {
    PipeSession session;
    TestClient client(session.socket_path);
    client.wait_served(1);
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 1}));
    EventSender events(1);
    auto second = runtime->block_on(run_pipe_server(
        PipeServerOptions{session.socket_path, "/opt/zolve", std::string(kAdmittedProgram),
                          test_users()},
        std::make_shared<Server>(Server{session.controller}), events, async::CancellationToken{}));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().starts_with("cannot create " + session.socket_path.native()))
        << second.error();
    client.wait_served(2);
}

TEST(PipeServer, ShutdownEndsTheListenerAndLeavesAdmittedClientsServed) {
    log::LogCapture capture;
    PipeSession session;
    TestClient client(session.socket_path);
    client.wait_served(1);
    session.shutdown.cancel();
    const auto ended = session.listener.join_blocking();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->has_value());
    EXPECT_FALSE(std::filesystem::exists(session.socket_path));
    EXPECT_FALSE(TestClient(session.socket_path).connected());
    client.wait_served(2);
    for (const auto& line : capture.lines()) {
        EXPECT_FALSE(line.starts_with("pipe accept failed")) << line;
    }
}

// The bytes the process's heap holds now (the sanitizers' own count where
// they replace malloc: freed memory they keep in quarantine does not count).
std::size_t live_heap_bytes() {
#ifdef ZOLVE_SANITIZER_MALLOC
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Sends `lines` over and over without reading, for `span`: as much as the
// service takes. Returns false once the service has closed the socket.
bool flood(const TestClient& client, std::string_view lines, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    std::size_t at = 0;
    while (std::chrono::steady_clock::now() < until) {
        const auto sent =
            ::send(client.fd(), lines.data() + at, lines.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{client.fd(), POLLOUT, 0};
            ::poll(&writable, 1, 10);
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        at = (at + static_cast<std::size_t>(sent)) % lines.size();
    }
    return true;
}

std::string flood_lines() {
    std::string lines;
    for (int i = 0; i < 64; ++i) {
        lines += i % 4 == 0 ? R"({"id":9,"body":{"type":"ping","host":"192.0.2.1","timeoutMs":0}})"
                              "\n"
                            : R"({"id":9,"body":{"type":"status"}})"
                              "\n";
    }
    return lines;
}

TEST(PipeServer, AClientThatSendsWithoutReadingHoldsABoundedAmountOfMemory) {
    PipeSession session;
    TestClient client(session.socket_path);
    client.wait_served(1);
    const std::string lines = flood_lines();
    // Until the answers and the socket buffers are full and the service stops reading.
    ASSERT_TRUE(flood(client, lines, 500ms));
    const std::size_t before = live_heap_bytes();
    ASSERT_TRUE(flood(client, lines, 2000ms));
    const std::size_t after = live_heap_bytes();
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, std::size_t{4} << 20) << "the heap grew by " << grown << " bytes";
    // Nothing was lost on the way: the client still gets its answers in order.
    TestClient other(session.socket_path);
    other.wait_served(2);
}

TEST(PipeServer, AClientThatStopsReadingIsClosedAfterTheStallLimit) {
    log::LogCapture capture;
    PipeSession session(std::nullopt, test_users(),
                        [](PipeServerOptions& options) { options.write_stall_limit = 300ms; });
    TestClient client(session.socket_path);
    client.wait_served(1);
    EXPECT_FALSE(flood(client, flood_lines(), 10'000ms));
    const auto lines = capture.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("closing a client: it has read nothing for");
    }));
}

TEST(PipeServer, ConnectionsBeyondTheClientLimitAreClosedUntilASeatIsFree) {
    log::LogCapture capture;
    PipeSession session(std::nullopt, test_users(),
                        [](PipeServerOptions& options) { options.max_clients = 2; });
    auto first = std::make_unique<TestClient>(session.socket_path);
    first->wait_served(1);
    TestClient second(session.socket_path);
    second.wait_served(1);
    TestClient third(session.socket_path);
    third.send(R"({"id":1,"body":{"type":"status"}})"
               "\n");
    EXPECT_EQ(third.read_line(), std::nullopt);
    EXPECT_TRUE(capture.contains("rejected pipe client: already serving 2 clients"));
    first.reset();
    // The first client's task ends soon after its socket closes.
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        TestClient next(session.socket_path);
        next.send(R"({"id":1,"body":{"type":"status"}})"
                  "\n");
        served = next.read_line().has_value();
        if (!served) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST(PipeServer, AStartAskedForGoesOnWhenItsClientLeaves) {
    PipeSession session;
    // The stop takes a while, so the start waits behind it when the client goes.
    session.fakes.children->stop_delay = 200ms;
    {
        TestClient client(session.socket_path);
        client.send(
            protocol::write_request_line({1, protocol::request::SaveConfig{std::string(kConfig)}}));
        client.send(R"({"id":2,"body":{"type":"start"}})"
                    "\n");
        ASSERT_TRUE(client.answer_to(2).has_value());
        ASSERT_TRUE(client.saw_event(
            protocol::write_event_line(protocol::event::Status{VpnStatus::Connected})));
        client.send(R"({"id":3,"body":{"type":"stop"}})"
                    "\n"
                    R"({"id":4,"body":{"type":"start"}})"
                    "\n");
        for (int i = 0; i < 500 && session.controller->status() == VpnStatus::Connected; ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }
    bool reconnected = false;
    for (int i = 0; i < 500 && !reconnected; ++i) {
        reconnected = session.fakes.log->count("start_engine") == 2 &&
                      session.controller->status() == VpnStatus::Connected;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(reconnected);
}

// Who a forked client becomes before it connects.
struct ClientIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Connects as `who` from a forked child and asks for the status: true when
// the answer came, false when the service closed the socket unanswered. The
// child makes system calls only, as a child of a threaded process must.
bool served_as(const std::filesystem::path& socket_path, const ClientIdentity& who) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    constexpr std::string_view kRequest = "{\"id\":1,\"body\":{\"type\":\"status\"}}\n";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
            ::setresgid(who.gid, who.gid, who.gid) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(4);
        }
        if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0) {
            ::_exit(1);  // already closed
        }
        std::array<char, 256> reply{};
        ::_exit(::recv(fd, reply.data(), reply.size(), 0) > 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "client setup failed";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PipeServer, OnlyRootSignedInUsersAndMembersOfTheUsersGroupAreServed) {
    if (::geteuid() != 0) {
        ZOLVE_MISSING_FACILITY("root to connect as other users");
    }
    log::LogCapture capture;
    constexpr uid_t kSignedIn = kUser + 10;
    constexpr uid_t kSignedOut = kUser + 11;
    PipeSession session(std::nullopt, test_users({{kSignedIn, LoginState::signed_in},
                                                  {kSignedOut, LoginState::not_signed_in}}));
    struct Case {
        const char* name;
        ClientIdentity who;
        bool served;
    };
    const std::vector<Case> cases{
        {"root", {0, 0, {}}, true},
        {"outside the group", {kUser, kOtherGroup, {kOtherGroup}}, false},
        {"member by supplementary group", {kUser, kOtherGroup, {kOtherGroup, kUsersGroup}}, true},
        {"member by primary group", {kUser, kUsersGroup, {}}, true},
        // Where logind runs its word decides, whatever the groups.
        {"signed in", {kSignedIn, kOtherGroup, {}}, true},
        {"signed out, though a member", {kSignedOut, kUsersGroup, {kUsersGroup}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(served_as(session.socket_path, c.who), c.served) << c.name;
    }
    EXPECT_TRUE(capture.contains(fmt::format("rejected pipe client: user {} is not in the group {}",
                                             kUser, kUsersGroupName)));
    EXPECT_TRUE(capture.contains(
        fmt::format("rejected pipe client: user {} has no session at this machine", kSignedOut)));
}

TEST(PipeServer, AListenerRefusesASocketFolderOthersMayWrite) {
    char pattern[] = "/tmp/zolve-pipe-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    ::chmod(folder.c_str(), 0777);
    auto runtime = std::move(*async::Runtime::start({.worker_threads = 1}));
    EventSender events(1);
    auto result = runtime->block_on(
        run_pipe_server(PipeServerOptions{folder / "zolve-vpn.sock", "/opt/zolve",
                                          std::string(kAdmittedProgram), test_users()},
                        std::make_shared<Server>(), events, async::CancellationToken{}));
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("must be owned by user"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace zolve::service
