// LibnotifyNotifier against a recording notification server of ours on a
// private session bus (zolve_testing_session_bus_main).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/desktop_linux/libnotify_notifier.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/session_bus.hpp"
#include "zolve/vpn/connection_notice.hpp"
#include "zolve/vpn/vpn_event_forwarders.hpp"

// Handed to posix_spawn so the server child inherits this process's environment, including the
// session bus address that dbus-run-session set, and therefore joins the same private bus.
extern char** environ;

namespace zolve::desktop_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zolve::testing::on_private_session_bus;

// The recording server as a child process; ended with the object.
class NotificationServer {
  public:
    // The record lives in a fresh folder from mkdtemp. If posix_spawn fails, pid_ is reset to 0,
    // so the destructor sends no signal, and wait_ready returns false after its roughly 5 s of
    // polling.
    explicit NotificationServer(bool never_answer = false) {
        std::string pattern = fs::path(::testing::TempDir()) / "notify-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        record_ = folder_ / "record.jsonl";
        std::vector<std::string> words{"/usr/bin/python3", ZOLVE_NOTIFICATION_SERVER_PY,
                                       record_.string()};
        if (never_answer) {
            words.emplace_back("--never-answer");
        }
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // argv[0] is an absolute path and posix_spawn does no PATH search, so this runs exactly
        // /usr/bin/python3.
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
    }
    // SIGTERM, then waitpid to reap the child, before the folder with its record is removed.
    ~NotificationServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // The recorded lines once at least `count` are there (5 s at most).
    std::vector<nlohmann::json> wait_for_lines(std::size_t count) const {
        std::vector<nlohmann::json> lines;
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(record_);
            std::string line;
            while (std::getline(in, line)) {
                lines.push_back(nlohmann::json::parse(line));
            }
            if (lines.size() >= count) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return lines;
    }
    // The server's first recorded line is its readiness line. value() gives false when "ready" is
    // absent, so any other first line counts as not ready.
    bool wait_ready() const {
        const auto lines = wait_for_lines(1);
        return !lines.empty() && lines[0].value("ready", false);
    }

  private:
    fs::path folder_;
    fs::path record_;
    pid_t pid_ = 0;
};

// libnotify's own limit for an unanswered call. What must not wait for it is
// timed against half of it, so that no load on the machine comes near.
constexpr auto kUnansweredCallHolds = 25s;
// chrono seconds divide as integers: 25 s / 2 is 12 s, not 12.5 s.
constexpr auto kNotHeldUp = kUnansweredCallHolds / 2;

// Failures reported by the notifier and the notifications that have ended,
// with waits for both. Shared with the notifier's options, since a
// notification's thread may outlive the test.
class FailureLog : public std::enable_shared_from_this<FailureLog> {
  public:
    // Each callback holds a shared_ptr to the log, so a detached notification thread can still
    // report after the test has returned. The string_view is copied into a string before the lock
    // is released.
    std::function<void(std::string_view)> reporter() {
        return [self = shared_from_this()](std::string_view cause) {
            std::lock_guard lock(self->mutex_);
            self->causes_.emplace_back(cause);
            self->changed_.notify_all();
        };
    }
    std::function<void()> finisher() {
        return [self = shared_from_this()] {
            std::lock_guard lock(self->mutex_);
            ++self->finished_;
            self->changed_.notify_all();
        };
    }
    // Returns false when the limit passes with no cause recorded. The predicate also covers
    // wakeups caused only by finished calls.
    bool wait_for_one(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return !causes_.empty(); });
    }
    bool wait_until_finished(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return finished_ > 0; });
    }
    std::vector<std::string> causes() {
        std::lock_guard lock(mutex_);
        return causes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> causes_;
    int finished_ = 0;
};

class LibnotifyNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!on_private_session_bus()) {
            ZOLVE_MISSING_FACILITY("dbus-run-session");
        }
    }
};

TEST_F(LibnotifyNotifierTest, ShowsTheExactTitleAndBody) {
    NotificationServer server;
    ASSERT_TRUE(server.wait_ready());
    auto failures = std::make_shared<FailureLog>();
    LibnotifyNotifier notifier(
        {.report_failure = failures->reporter(), .finished = failures->finisher()});
    vpn::show_connection_notice(notifier, vpn::ConnectionNotice::TunnelDropped);
    const auto lines = server.wait_for_lines(2);
    ASSERT_EQ(lines.size(), 2u) << "no notification arrived";
    EXPECT_EQ(lines[1]["app_name"], "Zolve VPN");
    EXPECT_EQ(lines[1]["summary"], "Zolve VPN");
    EXPECT_EQ(lines[1]["body"], "Zolve VPN disconnected \u2014 reconnecting\u2026");
    ASSERT_TRUE(failures->wait_until_finished(kUnansweredCallHolds));
    EXPECT_TRUE(failures->causes().empty());
}

// No server is started here, and the private bus starts no services, so the call fails with no
// owner. The report must come well inside the 25 s that an unanswered call would hold.
TEST_F(LibnotifyNotifierTest, WithoutAServerTheFailureIsReportedAtOnce) {
    auto failures = std::make_shared<FailureLog>();
    LibnotifyNotifier notifier(
        {.report_failure = failures->reporter(), .finished = failures->finisher()});
    notifier.show({"Zolve VPN", "Zolve VPN reconnected"});
    ASSERT_TRUE(failures->wait_for_one(kNotHeldUp));
    EXPECT_FALSE(failures->causes().front().empty());
}

// No report_failure is given, so the default reporter writes to stderr. finished runs after the
// report, so stderr is complete once the wait returns.
TEST_F(LibnotifyNotifierTest, TheDefaultReportIsTheLogLine) {
    auto log = std::make_shared<FailureLog>();
    ::testing::internal::CaptureStderr();
    LibnotifyNotifier notifier({.finished = log->finisher()});
    notifier.show({"Zolve VPN", "Zolve VPN reconnected"});
    EXPECT_TRUE(log->wait_until_finished(kUnansweredCallHolds));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("could not show a notification: "));
}

// Atomic because the forwarders may emit from a runtime thread while the test reads the count.
class CountingEmitter final : public vpn::EventEmitter {
  public:
    Result<void> emit(std::string_view, std::string) override {
        ++count;
        return ok();
    }
    std::atomic<int> count{0};
};

// Last: the unanswered call holds libnotify for 25 s, so a later test of
// the same process would wait behind it.
TEST_F(LibnotifyNotifierTest, AServerThatNeverAnswersHoldsUpNoForwarder) {
    // This server takes the notification name but never replies, so libnotify's call on the
    // notifier's thread hangs for its full limit.
    NotificationServer server(/*never_answer=*/true);
    ASSERT_TRUE(server.wait_ready());
    async::TestRuntime runtime;
    auto channels = vpn::make_vpn_event_channels();
    auto emitter = std::make_shared<CountingEmitter>();
    // A notifier with default options; its failure goes to the log once the hang ends, after the
    // test.
    vpn::ForwarderDeps parts{std::make_shared<vpn::ReconnectTracker>(), emitter,
                             std::make_shared<LibnotifyNotifier>()};
    auto errors = runtime.spawn(vpn::forward_errors(channels.receivers.errors.take(), parts));
    auto status = runtime.spawn(vpn::forward_status(channels.receivers.status, parts));

    const auto started = std::chrono::steady_clock::now();
    // Connected, a TUNNEL_DROPPED warning, then Connecting: three events for the emitter. Running
    // until idle in between lets each one pass its forwarder before the next is sent.
    channels.sinks->status.send(protocol::VpnStatus::Connected);
    channels.sinks->errors.send(protocol::VpnError::warning("TUNNEL_DROPPED", "dropped"));
    runtime.run_until_idle();
    channels.sinks->status.send(protocol::VpnStatus::Connecting);
    runtime.run_until_idle();
    EXPECT_EQ(emitter->count, 3);
    // Everything above, including the show that hangs, must finish within 12 s. This holds because
    // show only starts a detached thread.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kNotHeldUp);
}

}  // namespace
}  // namespace zolve::desktop_linux
